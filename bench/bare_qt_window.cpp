// A bare Qt window of the main window's default size, for the start-up benchmark to start beside
// the real program: its first paint is how fast Qt alone puts a window up here.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.resize(1180, 760);
    auto* column = new QVBoxLayout(&window);
    column->addWidget(new QLabel(QStringLiteral("Loading your library\u2026")));
    window.show();
    return application.exec();
}
