#include <QApplication>
#include <QMainWindow>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Zembo %s\n", ZEMBO_VERSION);
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zembo"));
    QApplication::setApplicationVersion(QStringLiteral(ZEMBO_VERSION));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Zembo"));
    window.resize(1024, 768);
    window.show();
    return app.exec();
}
