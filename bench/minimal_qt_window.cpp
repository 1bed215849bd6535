// The baseline of bench/vellum_startup.sh: the smallest Qt Widgets program
// with one window like vellum's (same toolkit, build type and flags, same
// place and size, one line of text), so that the start-up time to the first
// painted frame and the idle memory of vellum can be compared with it.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int, char** argv) {
    int toolkitArgc = 1;
    QApplication application(toolkitArgc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal Qt Window"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("A minimal Qt Widgets window."), &window));
    window.resize(1280, 720);
    window.move(10, 10);
    window.show();
    return application.exec();
}
