// Writes the application icon as PNG files for the desktop's icon theme, drawn by the same code
// as the window icon: render-icon OUTDIR NAME SIZE... writes OUTDIR/SIZExSIZE/apps/NAME.png.
#include <cstdio>
#include <cstdlib>

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include "app/Resource.h"
#include "app/Resources.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: render-icon OUTDIR NAME SIZE...\n", stderr);
        return 2;
    }
    // No display is needed to draw into a pixmap.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QIcon icon = LoadAppIcon(IDR_MAINFRAME);
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (int k = 3; k < argc; ++k) {
        const int size = std::atoi(argv[k]);
        if (size <= 0) {
            std::fprintf(stderr, "render-icon: bad size %s\n", argv[k]);
            return 2;
        }
        const QPixmap pixmap = icon.pixmap(QSize(size, size), 1.0);
        if (pixmap.size() != QSize(size, size)) {
            std::fprintf(stderr, "render-icon: the icon has no %dx%d picture\n", size, size);
            return 1;
        }
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(outDir).arg(size);
        const QString path = QStringLiteral("%1/%2.png").arg(folder, name);
        if (!QDir().mkpath(folder) || !pixmap.save(path, "PNG")) {
            std::fprintf(stderr, "render-icon: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
