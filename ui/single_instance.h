#pragma once
// One window per user and display: a file manager starts the program once
// for each file opened, and each start would open a window on top of the
// last. A later start hands its files to the running window and ends.

#include <QLocalServer>
#include <QLockFile>
#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

class SingleInstance : public QObject
{
    Q_OBJECT
public:
    using Files = std::vector<std::filesystem::path>;

    // Takes the lock that makes simultaneous starts decide one at a time.
    // Without $XDG_RUNTIME_DIR (the user's private folder for sockets) every
    // start keeps its own window, since a socket elsewhere could be taken
    // by another user first.
    SingleInstance();
    ~SingleInstance() override;

    // Gives `files` to the window already running; false when there is none.
    bool HandOver(const Files &files);
    // From now on later starts give their files to `take`, which says
    // whether it took them (a busy window does not: that start then opens
    // its own). The lock goes.
    void Listen(std::function<bool(const Files &)> take);

private:
    void accept();

    QString name; // the socket's path, empty without a runtime folder
    std::unique_ptr<QLockFile> starting;
    QLocalServer server;
    std::function<bool(const Files &)> take;
};
