// Times one Convert of the real window (offscreen) over the files named on
// the command line, from the click to the batch's end, for bench/window/run
// to set beside ptm-convert over the same files.
#include "qt_paths.h"
#include "tplMainU.h"
#include "window_arguments.h"

#include <QApplication>
#include <QPushButton>

#include <chrono>
#include <cstdio>

int main(int argc, char *argv[])
{
    const WindowArguments arguments = ReadWindowArguments(ArgumentTexts(argc, argv));
    QApplication application(argc, argv);
    TtplMain window;
    window.AddPaths(arguments.files);
    window.show();
    const auto start = std::chrono::steady_clock::now();
    window.findChild<QPushButton *>(QStringLiteral("GoBtn"))->click();
    while (window.State().Busy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf("%zu files in %.1f ms\n", arguments.files.size(), took.count());
    return 0;
}
