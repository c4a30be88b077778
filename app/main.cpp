#include "app/QVX.h"
#include "platform/WinApp.h"

int main(int argc, char** argv) {
    if (PrintVersionIfAsked(argc, argv)) {
        return 0;
    }
    return qvx::AfxWinMain(argc, argv);
}
