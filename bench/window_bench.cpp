// The window's Process File click on a 64 x 64 and a 1024 x 1024 frame: loading, processing, overlays, the
// profile graph and reloadGraphics, until both pictures are set. Offscreen platform,
// debug log dropped.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/rumo.h"
#include "app/ui_rumo.h"
#include "bench/bench_frames.h"

namespace {

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

QApplication& application()
{
    static int argc = 1;
    static char name[] = "window_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    std::setlocale(LC_ALL, "C");
    qInstallMessageHandler(dropMessage);
    return app;
}

// A working folder with one simulated frame and a configuration naming it; the window
// starts in it, as it would in the operator's folder.
class window_folder {
public:
    explicit window_folder(int side)
    {
        char pattern[] = "/tmp/rumo-window-bench-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        const std::string frame = folder_ + "/frame.002";
        write_frame(frame, benchFrame(side));
        std::FILE* config = std::fopen((folder_ + "/rumogui.conf").c_str(), "w");
        if (config) {
            std::fprintf(config,
                         "minRadius_screen=5\nmaxRadius_screen=25\nminRadius_chi2=5\nmaxRadius_chi2=25\n"
                         "workingFolder='%s'\nworkingFile='%s'\n",
                         folder_.c_str(), frame.c_str());
            std::fclose(config);
        }
        char previous[4096];
        previous_ = ::getcwd(previous, sizeof previous) ? previous : "/";
        if (::chdir(folder_.c_str()) != 0)
            std::abort();
    }
    ~window_folder()
    {
        if (::chdir(previous_.c_str()) != 0) {
        }
        const std::string command = "rm -rf '" + folder_ + "'";
        if (std::system(command.c_str()) != 0) {
        }
    }

private:
    std::string folder_, previous_;
};

void BM_processFileClick(benchmark::State& state)
{
    application();
    const window_folder folder(static_cast<int>(state.range(0)));
    RUMO window;
    for (auto _ : state) {
        window.ui->pushButton_processFile->click();
        benchmark::DoNotOptimize(window.ui->label_1D_graph->pixmap(Qt::ReturnByValue).cacheKey());
    }
    if (window.ui->label_chi2_3->text().isEmpty() || window.ui->label_screen->pixmap(Qt::ReturnByValue).isNull())
        state.SkipWithError("the click did not process the frame");
    state.SetLabel("click to both pictures set");
}
BENCHMARK(BM_processFileClick)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

// The part of the click that draws: reloadGraphics on a processed frame.
void BM_reloadGraphics(benchmark::State& state)
{
    application();
    const window_folder folder(static_cast<int>(state.range(0)));
    RUMO window;
    window.ui->pushButton_processFile->click();
    for (auto _ : state)
        window.reloadGraphics();
}
BENCHMARK(BM_reloadGraphics)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
