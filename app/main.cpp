#include <QApplication>
#include <clocale>

#include "app/rumo.h"
#include "support/allocator_settings.h"

int main(int argc, char* argv[])
{
    keepFreedMemoryForReuse();
    QApplication app(argc, argv);
    // Every text file of the program uses "." as decimal point; QApplication set the user's locale.
    std::setlocale(LC_ALL, "C");
    RUMO w;
    w.show();
    return app.exec();
}
