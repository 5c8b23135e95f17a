#include "single_instance.h"

#include <QDataStream>
#include <QDir>
#include <QLocalSocket>

#include <unistd.h>

namespace {

constexpr int WaitMs = 5000;

QString runtimeFolder()
{
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return QDir::isAbsolutePath(folder) && QDir(folder).exists() ? folder : QString();
}

// Per display too: a window on another display is out of the user's sight.
QString socketName(const QString &folder)
{
    QString display = qEnvironmentVariable("WAYLAND_DISPLAY", qEnvironmentVariable("DISPLAY"));
    display.replace(QLatin1Char('/'), QLatin1Char('_'));
    return folder + QStringLiteral("/template-converter-") + QString::number(geteuid())
        + QLatin1Char('-') + display;
}

} // namespace

SingleInstance::SingleInstance()
{
    const QString folder = runtimeFolder();
    if (folder.isEmpty())
        return;
    name = socketName(folder);
    starting = std::make_unique<QLockFile>(name + QStringLiteral(".lock"));
    if (!starting->tryLock(WaitMs))
        starting.reset(); // decided without it: at worst a second window
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::HandOver(const Files &files)
{
    if (name.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(WaitMs))
        return false;
    // Names as the system's bytes, so that none is changed on the way.
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << quint32(files.size());
    for (const std::filesystem::path &file : files)
        out << QByteArray::fromStdString(file.native());
    socket.write(message);
    // Taken only once the window says so: else this start opens its own.
    return socket.waitForBytesWritten(WaitMs) && socket.waitForReadyRead(WaitMs)
        && socket.read(1) == "1";
}

void SingleInstance::Listen(std::function<bool(const Files &)> taker)
{
    take = std::move(taker);
    if (!name.isEmpty()) {
        connect(&server, &QLocalServer::newConnection, this, &SingleInstance::accept);
        server.setSocketOptions(QLocalServer::UserAccessOption);
        // A socket left by a window that died answers no one: it goes.
        if (!server.listen(name) && server.serverError() == QAbstractSocket::AddressInUseError) {
            QLocalServer::removeServer(name);
            server.listen(name);
        }
    }
    starting.reset();
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            QDataStream in(socket);
            in.startTransaction();
            quint32 count = 0;
            in >> count;
            Files files;
            for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
                QByteArray bytes;
                in >> bytes;
                files.emplace_back(bytes.toStdString());
            }
            if (!in.commitTransaction())
                return; // the rest is yet to come
            socket->write(take(files) ? "1" : "0");
            socket->flush();
        });
    }
}
