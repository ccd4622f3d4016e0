// The window with one more slot on a real click: that slot leaks 4242 bytes, unless the
// program is started with --no-leak. Run under LeakSanitizer with the suite's suppressions,
// the leak must be reported and the program without it must pass.
#include <QApplication>
#include <QCheckBox>
#include <QTimer>
#include <clocale>
#include <cstring>

#include "app/rumo.h"
#include "app/ui_rumo.h"

namespace {
constexpr size_t leakedBytes = 4242;

class LeakyReceiver : public QObject {
public:
    explicit LeakyReceiver(bool leak) : leak_(leak) {}

    void leakOnClick()
    {
        char* block = new char[leakedBytes];
        std::memset(block, 1, leakedBytes);
        // Keeps the compiler from dropping the allocation.
        asm volatile("" : : "r"(block) : "memory");
        if (!leak_)
            delete[] block;
    }

private:
    bool leak_;
};
}  // namespace

int main(int argc, char* argv[])
{
    const bool leak = !(argc > 1 && std::strcmp(argv[1], "--no-leak") == 0);
    QApplication app(argc, argv);
    std::setlocale(LC_ALL, "C");
    RUMO window;
    window.show();
    LeakyReceiver receiver(leak);
    QObject::connect(window.ui->checkBox_autoload, &QCheckBox::clicked, &receiver, &LeakyReceiver::leakOnClick);
    // The click comes from the event loop, as a user's would.
    QTimer::singleShot(0, window.ui->checkBox_autoload, &QCheckBox::click);
    QTimer::singleShot(0, &app, &QApplication::quit);
    return app.exec();
}
