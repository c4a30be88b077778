#include "platform/WinApp.h"

int main(int argc, char** argv) {
    return qvx::AfxWinMain(argc, argv);
}
