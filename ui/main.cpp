// The program entry: the window, with the files named on the command line.
#include "native_names.h"
#include "qt_paths.h"
#include "single_instance.h"
#include "tplMainU.h"
#include "window_arguments.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

// Qt's own options (QGuiApplication's and QApplication's), left to Qt.
const ToolkitOptions QtOptions{
    {u"platform", u"platformpluginpath", u"platformtheme", u"plugin", u"qmljsdebugger",
     u"qwindowgeometry", u"qwindowicon", u"qwindowtitle", u"display", u"style", u"stylesheet",
     u"session", u"name", u"title"},
    {u"reverse", u"nograb", u"dograb", u"sync", u"widgetcount", u"testability"}};

// Qt's X11 and Wayland plugins fail with several lines and an abort when
// there is no display; this says it in one line. A platform chosen by the
// user (QT_QPA_PLATFORM or -platform) is left to Qt.
bool NoDisplayToOpen([[maybe_unused]] int argc, [[maybe_unused]] char *argv[])
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return false;
    return qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#else
    return false;
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    // Before the display: --help and --version need none.
    const WindowArguments arguments = ReadWindowArguments(ArgumentTexts(argc, argv), QtOptions);
    if (arguments.print) {
        std::fputs(NativeFileName(*arguments.print).c_str(), stdout);
        return 0;
    }
    if (!arguments.problem.empty()) {
        std::fputs(NativeFileName(arguments.problem).c_str(), stderr);
        std::fputs("Try 'template-converter --help' for more information.\n", stderr);
        return 2;
    }
    if (NoDisplayToOpen(argc, argv)) {
        std::fputs("template-converter: no display to open the window on "
                   "(neither DISPLAY nor WAYLAND_DISPLAY is set).\n",
                   stderr);
        return 1;
    }
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("template-converter"));

    SingleInstance instance;
    if (instance.HandOver(arguments.files))
        return 0;
    TtplMain window;
    window.AddPaths(arguments.files);
    window.show();
    instance.Listen([&window](const SingleInstance::Files &files) {
        if (!window.AddPaths(files))
            return false;
        window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        window.raise();
        window.activateWindow();
        return true;
    });
    return application.exec();
}
