// Later starts hand their files to the window already running; a start that
// finds no window that takes them opens its own.
#include "single_instance.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>
#include <unistd.h>

namespace {

// A later start, as another process runs it: on a thread, blocking.
struct LaterStart {
    explicit LaterStart(SingleInstance::Files files)
        : thread([this, files] {
              // Built on the thread because the constructor may wait for the lock and HandOver for
              // the answer; done is set last, so handed is final once done reads true.
              SingleInstance later;
              handed = later.HandOver(files);
              done = true;
          })
    {}
    ~LaterStart() { thread.join(); }
    // Declared before thread, as members are initialised in this order and the thread writes to
    // both at once.
    std::atomic<bool> handed = false, done = false;
    std::thread thread;
};

} // namespace

class SingleInstanceTest : public QObject
{
    Q_OBJECT
    QTemporaryDir runtime;
    std::vector<SingleInstance::Files> received;
    std::function<bool(const SingleInstance::Files &)> receive
        = [this](const SingleInstance::Files &files) {
              received.push_back(files);
              return true;
          };

private slots:
    void initTestCase()
    {
        QVERIFY(runtime.isValid());
        // Each SingleInstance reads these variables when constructed. WAYLAND_DISPLAY would win
        // over DISPLAY, so it is unset to make the socket name end in "-:7".
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        qputenv("DISPLAY", ":7");
        qunsetenv("WAYLAND_DISPLAY");
    }
    void init() { received.clear(); }

    void laterStartsHandTheirFilesOver()
    {
        SingleInstance first;
        QVERIFY(!first.HandOver({}));
        // Also releases the lock taken by the constructor, which a later start would otherwise
        // wait for.
        first.Listen(receive);
        // A name that is no UTF-8 crosses as its bytes.
        const SingleInstance::Files files{"/x/a.ptm", "/x/caf\xE9.ptm"};
        for (int start = 0; start < 2; ++start) {
            LaterStart later(files);
            // Runs the event loop on which first accepts and answers; merely joining the thread
            // would leave the later start waiting until its time runs out.
            QTRY_VERIFY(later.done);
            QVERIFY(later.handed);
        }
        QCOMPARE(received.size(), std::size_t(2));
        QVERIFY(received[0] == files);
    }

    void aBusyWindowLetsTheStartOpenItsOwn()
    {
        SingleInstance first;
        // The refusal crosses as "0", and HandOver returns true only for "1".
        first.Listen([](const SingleInstance::Files &) { return false; });
        LaterStart later({"/x/a.ptm"});
        QTRY_VERIFY(later.done);
        QVERIFY(!later.handed);
    }

    void aSocketLeftByADeadWindowIsTakenOver()
    {
        // The path socketName builds, for user id 1000 ending in "template-converter-1000-:7",
        // here held by a plain file that nobody answers on.
        QFile left(runtime.path() + "/template-converter-" + QString::number(geteuid()) + "-:7");
        QVERIFY(left.open(QIODevice::WriteOnly));
        left.close();
        SingleInstance first;
        QVERIFY(!first.HandOver({}));
        first.Listen(receive);
        // An empty list is still sent, as a count of 0, and the taker accepts it.
        LaterStart later({});
        QTRY_VERIFY(later.done);
        QVERIFY(later.handed);
    }

    void withoutARuntimeFolderEveryStartHasItsWindow()
    {
        const QByteArray kept = qgetenv("XDG_RUNTIME_DIR");
        // With no folder the name stays empty: no lock is taken, Listen opens no socket and
        // HandOver returns false at once.
        qunsetenv("XDG_RUNTIME_DIR");
        SingleInstance first;
        first.Listen(receive);
        LaterStart later({"/x/a.ptm"});
        QTRY_VERIFY(later.done);
        QVERIFY(!later.handed);
        QVERIFY(received.empty());
        qputenv("XDG_RUNTIME_DIR", kept);
    }
};

QTEST_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
