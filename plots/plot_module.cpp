// The entry point of the plots' module.
#include "plots/plot_module.h"

#include <QApplication>
#include <cstdio>

#include "plots/series_graph.h"

namespace {

// Qt's notes about the session it runs in (no XDG_RUNTIME_DIR on a cluster node) are not the
// batch tool's messages; only a failure is.
void batchMessages(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "rumo-batch: %s\n", text.toLocal8Bit().constData());
}

bool writeOffScreen(const std::vector<result_series>& series, const std::string& title, const std::string& path,
                    int width, int height, std::string& problem)
{
    // A batch run has no display; the application lives to the end of the process.
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 3;
        static char name[] = "rumo-batch", option[] = "-platform", platform[] = "offscreen";
        static char* argv[] = {name, option, platform, nullptr};
        qInstallMessageHandler(batchMessages);
        // Held, not deleted: the process ends soon after the plot.
        static QApplication* const application = new QApplication(argc, argv);
        (void)application;
    }
    return writeSeriesGraph(series, title, path, width, height, problem);
}

const plot_module_table table = {plotModuleAbi, sizeof(result_series), &writeOffScreen};

}  // namespace

extern "C" __attribute__((visibility("default"))) const plot_module_table* rumoPlotModule()
{
    return &table;
}
