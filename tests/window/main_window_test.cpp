// Drives the real window and its real file dialog on the offscreen platform.

#include "qt_paths.h"
#include "reference_model.h"
#include "template_conversion.h"
#include "tplMainU.h"
#include "window_arguments.h"

#include "system/system_calls.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

// Holds the batch's thread in its first system call until Release, so that
// the test acts while a batch is surely under way. Calls on the test's own
// thread pass.
class BatchHold
{
public:
    // Both flags are reset before the hook goes in: an earlier hold leaves released set to true,
    // and with that the hook would let the next batch run straight through.
    BatchHold()
    {
        held = released = false;
        sys::SetFailureHook(&BatchHold::hook);
    }
    // Releasing first frees a thread still waiting in the hook, also when a failed check left the
    // test early. The hold is a local of the test, so this happens before cleanup destroys the
    // window.
    ~BatchHold()
    {
        Release();
        sys::SetFailureHook(nullptr);
    }
    // The state is static, so a copy would share it, and the copy's destructor would release the
    // batch and remove the hook under the first object.
    BatchHold(const BatchHold &) = delete;
    BatchHold &operator=(const BatchHold &) = delete;

    // Gives false when no other thread reached a system call within 30 seconds. The wait blocks
    // the test's thread without running its event loop, so the batch has to get to that call
    // without help from the window.
    static bool WaitUntilHeld()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [] { return held; });
    }
    // May be called twice: stoppedBatch calls it and the destructor does so again. The flag is set
    // under the mutex, so the change cannot fall between the waiter's check of it and its going to
    // sleep.
    static void Release()
    {
        const std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }

private:
    // Runs on whichever thread makes the system call. The test's thread has to pass, since it
    // would otherwise wait for a Release that it alone can give.
    static int hook(const char *)
    {
        if (std::this_thread::get_id() == testThread)
            return 0;
        std::unique_lock lock(mutex);
        held = true;
        changed.notify_all();
        // released stays true once set, so later system calls of the same batch come through here
        // without waiting.
        changed.wait(lock, [] { return released; });
        return 0;
    }

    // Filled in during static initialisation, on the thread that enters main and later runs the
    // tests.
    static inline const std::thread::id testThread = std::this_thread::get_id();
    // The hook is a plain function without an object, so what it shares with the test has to be
    // static. That allows one BatchHold at a time.
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline bool held = false;
    static inline bool released = false;
};

// One text tells the two tables apart. The movie table names 1 "num" and 14 "tagline" and removes
// 18; the people table names 1 "name" and 14 "filmography" and leaves 18 as it stands.
const QByteArray Template = "<b>{%value=1}</b> {%value=14}{%value=18}\r\n";
// ConvertedBytes turns the expected text into the bytes of a converted file, so that tests can
// compare whole files byte for byte.
const QByteArray MovieResult
    = QByteArray::fromStdString(ConvertedBytes(u"<b>{%value=num}</b> {%value=tagline}\r\n"));
const QByteArray PeopleResult = QByteArray::fromStdString(
    ConvertedBytes(u"<b>{%value=name}</b> {%value=filmography}{%value=18}\r\n"));
// For Template the two tags named are 1 and 14, and the one removed is 18.
const QString MovieOutcome = QStringLiteral(
    "Converted as a movie template: 2 tags named, 1 removed, read as windows-1252");
// Taken from the program's own constants, so that a rewording there does not break the tests that
// look for these texts.
const QString NotReached = QString::fromStdU16String(std::u16string(NotReachedText));
const QString NotReachedAfterFailure
    = QString::fromStdU16String(std::u16string(NotReachedAfterFailureText));
const QString PutBack = QString::fromStdU16String(std::u16string(PutBackText));

// A missing or unreadable file gives a marker text instead of nothing, so that a comparison with
// it fails visibly and is not taken for an empty file.
QByteArray Read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// The rows that stand for files: the tally line after a batch is none.
QStringList Items(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) {
        // The tally line is known by its lack of item flags. After a batch of four files the list
        // holds five items, and this gives four texts.
        if (list->item(i)->flags() != Qt::NoItemFlags)
            texts.append(list->item(i)->text());
    }
    return texts;
}

// The list's last line after a batch, or nothing.
QString TallyLine(const QListWidget *list)
{
    // An empty list has no last item, and a file's row at the end has flags. Both give an empty
    // string, which is how tests check that the tally has gone.
    const QListWidgetItem *last = list->count() > 0 ? list->item(list->count() - 1) : nullptr;
    return last && last->flags() == Qt::NoItemFlags ? last->text() : QString();
}

// Takes the URLs that QDesktopServices would have a desktop open.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    // In the order in which they were opened, so a test can compare the whole list and notice a
    // second opening too.
    QList<QUrl> urls;

public slots:
    // QDesktopServices finds this by the name given to setUrlHandler, so it has to stay a slot
    // called open that takes a QUrl.
    void open(const QUrl &url) { urls.append(url); }
};

// While it lives, hands every modal window or popup menu that comes up to
// act, which must close it.
class ModalWatch
{
public:
    // A modal window keeps its own event loop running inside the call that opened it. The timer
    // still fires in that loop, so act is reached although the test's code is blocked in the call.
    explicit ModalWatch(std::function<void(QWidget *)> onModal) : act(std::move(onModal))
    {
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [this] {
            // Popups are asked for first: an open menu is not a modal window, so activeModalWidget
            // would miss it.
            QWidget *modal = QApplication::activePopupWidget();
            if (modal == nullptr)
                modal = QApplication::activeModalWidget();
            if (modal != nullptr && modal->isVisible()) {
                // Counts visits and not windows: one that act leaves open is handed over and
                // counted again at the next tick, 5 ms later. The count goes up before act runs,
                // so it holds even if act waits in a loop of its own.
                ++came;
                this->act(modal);
            }
        });
        poll.start();
    }

    int came = 0;

private:
    std::function<void(QWidget *)> act;
    // Declared last and so destroyed first: no tick can come once act is gone.
    QTimer poll;
};

// Runs trigger, which opens a modal window and waits in it, and hands that
// window to act as soon as it is up. False when no modal window came.
bool WithModal(const std::function<void()> &trigger, const std::function<void(QWidget *)> &act)
{
    // The watch has to be running before trigger is called, as trigger does not return until the
    // window it opens is closed.
    const ModalWatch watch(act);
    trigger();
    return watch.came > 0;
}

// The lowest contrast ratio (as WCAG counts it) that the icon's most
// contrasting pixel has against a background: a glyph that vanishes on it
// has none above 1.
double BestContrast(const QImage &icon, QColor background)
{
    // Relative luminance: 0 for black and 1 for white, as the three weights add up to 1. Green
    // counts most, blue least.
    const auto luminance = [](QColor c) {
        const auto channel = [](double v) {
            // Undoes the sRGB curve so that the weighted sum is taken over linear light. Dark
            // values lie on the curve's straight part.
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF())
            + 0.0722 * channel(c.blueF());
    };
    const double back = luminance(background);
    // 1 is the ratio of two equal colours, so an icon without a single opaque pixel gives 1 and
    // fails a check for contrast.
    double best = 1;
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            const QColor pixel = icon.pixelColor(x, y);
            // Nearly transparent and half-covered edge pixels are mixed with the background on
            // screen, so their own colour says nothing about what is seen.
            if (pixel.alphaF() < 0.9)
                continue;
            const double fore = luminance(pixel);
            // The brighter of the two goes on top, so the ratio is the same for dark on light and
            // light on dark. Adding 0.05 keeps it finite on black: white on black gives 1.05 /
            // 0.05 = 21.
            best = std::max(best, (std::max(fore, back) + 0.05) / (std::min(fore, back) + 0.05));
        }
    }
    return best;
}

} // namespace

// QtTest runs the private slots, with init before and cleanup after each test and each row of its
// data. The private functions above the slots are helpers that it does not run. Most tests make
// files in dir, act on window through its controls and then compare rows, boxes and file contents.
class MainWindowTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> config; // XDG_CONFIG_HOME, for the whole run
    std::unique_ptr<QTemporaryDir> state; // XDG_STATE_HOME, one for each test
    std::unique_ptr<QTemporaryDir> dir; // one for each test
    std::unique_ptr<TtplMain> window;

    // A missing control ends the whole run by qFatal, so callers use the result without a null
    // check. The search goes to the present window: pointers got before OpenWindow are dead after
    // it.
    template <class Control = QWidget> Control *Find(const QString &name) const
    {
        auto *control = window->findChild<Control *>(name);
        if (control == nullptr)
            qFatal("no control %s", qPrintable(name));
        return control;
    }
    QListWidget *List() const { return Find<QListWidget>(QStringLiteral("FilesList")); }
    QPushButton *Button(const QString &name) const { return Find<QPushButton>(name); }
    // As the user reads it: the tooltip is plain text made into markup.
    QString Tooltip(int row) const
    {
        // Parsing the markup back turns its breaks into line ends, so tests can compare with the
        // path, a line end and the outcome.
        return QTextDocumentFragment::fromHtml(List()->item(row)->toolTip()).toPlainText();
    }
    // Copies of one icon share their cache key, so equal keys mean that two rows were given the
    // same icon.
    qint64 IconKey(int row) const { return List()->item(row)->icon().cacheKey(); }

    // Also used to replace a file: opening for writing empties what was there. Tests use this to
    // bring back a removed file or to change a converted one by hand.
    QString MakeFile(const QString &name, const QByteArray &content = Template)
    {
        const QString path = dir->filePath(name);
        // A name may hold folders, as in "t/sub/b.PTM", and they have to exist before the file can
        // be opened.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    void Click(QPushButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Drags the data onto the list and drops it there, as a file manager does.
    void Drop(const QMimeData &data)
    {
        // A list is a scroll area, so the events go to the viewport inside its frame and not to
        // the list itself.
        QWidget *target = List()->viewport();
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // sendEvent delivers at once and returns afterwards, so the caller's data may live on its
        // stack. The enter event comes first, as it does in a real drag.
        QApplication::sendEvent(target, &enter);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
    }

    // A new window, as at a new start of the program.
    bool OpenWindow()
    {
        // The new window is built before the assignment deletes the old one, so for a moment both
        // exist. The new one starts with an empty list and finds the undo steps in the state
        // folder.
        window = std::make_unique<TtplMain>();
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }

    // Shortcuts and keyboard focus work only in the active window, so tests call this before they
    // send keys. It gives false when the window does not become active in time.
    bool Activate()
    {
        window->activateWindow();
        return QTest::qWaitForWindowActive(window.get());
    }

    // Presses "Select files" and, in the dialog, types the files into the
    // name box and accepts, or cancels when there are none. Gives what the
    // dialog reported as chosen.
    QStringList Choose(const QStringList &files)
    {
        // Stays empty when the choice was cancelled or another window came up, so a caller that
        // expects files then fails.
        QStringList chosen;
        const bool came
            = WithModal([&] { Click(Button("SelBtn")); },
                        [&](QWidget *modal) {
                            auto *dialog = qobject_cast<QFileDialog *>(modal);
                            // Any window but the expected dialog is closed at once. Left open, it
                            // would keep the click on "Select files" from returning.
                            if (dialog == nullptr || dialog->objectName() != u"OpenDialog") {
                                modal->close();
                                return;
                            }
                            if (files.isEmpty()) {
                                dialog->reject();
                                return;
                            }
                            // The name box takes several files as quoted names with spaces between
                            // them, so paths that hold spaces stay whole.
                            QStringList quoted;
                            for (const QString &file : files)
                                quoted.append(u'"' + file + u'"');
                            // Picked, then typed into the name box. Picking one file first
                            // clears what was selected when the dialog was last used.
                            dialog->selectFile(files.first());
                            // "fileNameEdit" and "buttonBox" are names inside Qt's own dialog. A
                            // native dialog has no such children, so this works only where Qt
                            // draws the dialog.
                            auto *name
                                = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                            name->setText(quoted.join(u' '));
                            // selectedFiles reads the name box, so it is asked after the text was
                            // set and before the click on Open closes the dialog.
                            chosen = dialog->selectedFiles();
                            dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
                                ->button(QDialogButtonBox::Open)
                                ->click();
                        });
        if (!came)
            qWarning("no dialog came");
        return chosen;
    }

    // A copy of what a message box showed, taken while it was up, since the box itself is gone
    // when the test comes to check it.
    struct Box {
        QString caption, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        // Starts as the value that fails the check, so a field left unfilled does not pass for a
        // pointer set back.
        bool busyPointer = true;
        QRect frame;
        QStringList others; // buttons beside the standard ones
    };
    // The button ShowingBox presses, where the box has it; else OK.
    QString pressInBox;

    // The question before an undo, answered by a key, as a user answers it.
    QString question;
    // Stays as the last test step set it: UndoShowingBox sets it at every call, while
    // noUndoHistoryAsksOnce sets it by hand.
    Qt::Key answer = Qt::Key_Return;
    // A QPointer turns null when its box is deleted, so a later question at the same address is
    // not taken for one already answered.
    QPointer<QWidget> answered;

    // True when `modal` is a question, answered now or before.
    bool Answer(QWidget *modal)
    {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (box == nullptr || box->icon() != QMessageBox::Question)
            return false;
        // The watch hands over the same question at every tick until it has closed. Without this
        // check the key would be pressed again, perhaps into a box on its way out.
        if (answered != box) {
            answered = box;
            question = box->text();
            // The text is read before the key is sent, as the key closes the box.
            QTest::keyClick(box, answer);
        }
        return true;
    }

    // Runs trigger and closes the message box that comes, if one does; a
    // question is answered first (Answer).
    std::optional<Box> ShowingBox(const std::function<void()> &trigger)
    {
        // Stays empty when nothing but questions came. If several message boxes come one after
        // another, the last one is given.
        std::optional<Box> shown;
        WithModal(trigger, [&](QWidget *modal) {
            // A question is dealt with here and not reported, so "no box came" still holds for a
            // command that asked first and then succeeded.
            if (Answer(modal))
                return;
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                shown = Box{box->windowTitle(),
                            box->text(),
                            box->icon(),
                            box->standardButtons(),
                            QGuiApplication::overrideCursor() != nullptr,
                            box->frameGeometry(),
                            {}};
                QAbstractButton *press = box->button(QMessageBox::Ok);
                for (QAbstractButton *button : box->buttons()) {
                    // The box knows no standard value for buttons added with a text of their own,
                    // such as "&Open folder". Those are the ones listed in others.
                    if (box->standardButton(button) == QMessageBox::NoButton)
                        shown->others.append(button->text());
                    if (button->text() == pressInBox)
                        press = button;
                }
                // Pressed last, after everything was copied: the click ends the box's event loop.
                press->click();
            } else {
                modal->close();
            }
        });
        return shown;
    }

    // Waits until the batch or undo under way has ended, its box included.
    bool WaitForIdle()
    {
        // The wait runs the event loop, which the window needs to hear from the batch's thread. It
        // gives false after 20 seconds.
        return QTest::qWaitFor([&] { return !window->State().Busy(); }, 20000);
    }

    // Presses "Convert" and waits for the batch's end; gives the box that
    // came, if one did.
    std::optional<Box> ConvertShowingError()
    {
        // The wait for the end is part of the trigger, so the watch lives until the batch is over
        // and also catches a box that comes long after the click.
        return ShowingBox([&] {
            Click(Button("GoBtn"));
            if (!WaitForIdle())
                qWarning("the batch did not end");
        });
    }

    // Presses Ctrl+Z, answers the question with `key` and waits for the
    // undo's end, after `meanwhile`; gives the box that came after.
    std::optional<Box> UndoShowingBox(Qt::Key key = Qt::Key_Return,
                                      const std::function<void()> &meanwhile = {})
    {
        // Emptied so that a check of the text cannot pass on the question of an earlier undo.
        question.clear();
        answer = key;
        if (!Activate()) // as it is again after the last box, in time
            qWarning("the window is not active");
        return ShowingBox([&] {
            QTest::keyClick(List(), Qt::Key_Z, Qt::ControlModifier);
            // The key click comes back after the question was answered, so this runs with the undo
            // under way. stopEndsAnUndo relies on that to press Stop here.
            if (meanwhile)
                meanwhile();
            if (!WaitForIdle())
                qWarning("the undo did not end");
        });
    }

    // Presses "Convert"; true when no error box came.
    bool ConvertWithoutError()
    {
        // Logs the box's text before failing, so that the report says why the batch went wrong and
        // not just that it did.
        const std::optional<Box> box = ConvertShowingError();
        if (box)
            qWarning("error box: %s", qPrintable(box->text));
        return !box;
    }

    // Opens the list's context menu and hands it to act, which must close it.
    void WithContextMenu(const std::function<void(QMenu *)> &act)
    {
        QWidget *viewport = List()->viewport();
        const QPoint at = viewport->rect().center();
        // The event carries the same point twice, in the viewport's coordinates and in the
        // screen's.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        const bool came = WithModal([&] { QApplication::sendEvent(viewport, &event); },
                                    [&](QWidget *popup) {
                                        // The menu waits inside sendEvent, so act runs while it is
                                        // open. Closing it afterwards is harmless when act has
                                        // already done so and keeps sendEvent from hanging when it
                                        // has not.
                                        if (auto *menu = qobject_cast<QMenu *>(popup))
                                            act(menu);
                                        popup->close();
                                    });
        if (!came)
            qWarning("no context menu came");
    }

private slots:
    // Qt's file dialogs keep their settings in QtProject.conf: not in the home folder.
    void initTestCase()
    {
        config = std::make_unique<QTemporaryDir>();
        QVERIFY(config->isValid());
        // Set once, before the first init builds a window and its file dialog, so that nothing of
        // the user's own settings is read or written.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config->path()));
    }

    // Every test gets its own state folder, so that no undo step of an earlier test is on offer.
    // The variable is set before the window opens, because the window already shows at its start
    // whether there is something to undo.
    void init()
    {
        state = std::make_unique<QTemporaryDir>();
        QVERIFY(state->isValid());
        qputenv("XDG_STATE_HOME", QFile::encodeName(state->path()));
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        QVERIFY(OpenWindow());
    }

    // Runs after failed tests too. The window goes first, so that nothing uses the folders when
    // they are deleted.
    void cleanup()
    {
        window.reset();
        dir.reset();
        state.reset();
    }

    // tabOrder is the control's place in the walk of the Tab key, counted from 0 at "Select
    // files". It differs from the order on screen: the check box stands at the top but comes
    // fourth.
    void layout_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("tabOrder");
        QTest::newRow("SelBtn") << "SelBtn" << QRect(339, 31, 75, 25) << "&Select files" << 0;
        QTest::newRow("GoBtn") << "GoBtn" << QRect(339, 62, 75, 25) << "&Convert" << 1;
        QTest::newRow("FilesList") << "FilesList" << QRect(8, 31, 325, 129) << QString() << 2;
        QTest::newRow("ModeCheck")
            << "ModeCheck" << QRect(8, 8, 325, 17) << "&People template" << 3;
        QTest::newRow("ClearBtn") << "ClearBtn" << QRect(339, 135, 75, 25) << "C&lear" << 4;
    }

    void layout()
    {
        QFETCH(QString, control);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        QFETCH(int, tabOrder);
        QWidget *widget = Find(control);
        QCOMPARE(widget->geometry(), geometry);
        // The list is no button and has no caption, so this check is left out for its row.
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            QCOMPARE(button->text(), caption);

        // The order in which the Tab key walks the controls, from the first.
        QVERIFY(Activate());
        Button("SelBtn")->setFocus(Qt::TabFocusReason);
        QList<QWidget *> order{window->focusWidget()};
        // Five controls and five presses give six entries, the last of which has to be the first
        // control again.
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
            order.append(window->focusWidget());
        }
        // indexOf gives the first place, so "Select files", at 0 and at 5, counts as 0. A control
        // that the Tab key does not reach gives -1 and fails.
        QCOMPARE(order.indexOf(widget), tabOrder);
        QCOMPARE(order.at(5), order.at(0)); // and round again
    }

    void windowAndDialogSettings()
    {
        QCOMPARE(window->windowTitle(), QStringLiteral("Template converter"));
        // The least and the greatest size are the same, which is what keeps the window from being
        // resized.
        QCOMPARE(window->minimumSize(), QSize(428, 168));
        QCOMPARE(window->maximumSize(), QSize(428, 168));
        const Qt::WindowFlags flags = window->windowFlags();
        QVERIFY(flags.testFlags(Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                | Qt::WindowCloseButtonHint));
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QCOMPARE(window->pos(), QGuiApplication::primaryScreen()->geometry().topLeft());
        QCOMPARE(window->backgroundRole(), QPalette::Button);
        QVERIFY(!window->windowIcon().pixmap(32).isNull()); // the SVG drawn
        for (const QWidget *widget : {static_cast<QWidget *>(window.get()), Find("SelBtn")})
            QCOMPARE(widget->font().pixelSize(), 11);
        // A row is needed to measure its height. AddFiles takes a path without looking for the
        // file; a missing one comes to light at Convert.
        window->AddFiles({QStringLiteral("/a.ptm")});
        QCOMPARE(List()->visualItemRect(List()->item(0)).height(), 13);

        // The dialog is a child of the window from the start and is used again for each pick, so
        // its settings can be read while it is hidden.
        const auto *dialog = Find<QFileDialog>(QStringLiteral("OpenDialog"));
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Select templates"));
        QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("Template files (*.ptm)")});
        QCOMPARE(dialog->defaultSuffix(), QStringLiteral("ptm"));
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
    }

    // Asks the accessibility interface that a screen reader uses. The list has no caption of its
    // own on screen, so its name has to be set for it.
    void accessibleNamesAndRoles()
    {
        QAccessibleInterface *self = QAccessible::queryAccessibleInterface(window.get());
        QCOMPARE(self->role(), QAccessible::Window);
        QCOMPARE(self->text(QAccessible::Name), QStringLiteral("Template converter"));
        QVERIFY(!self->text(QAccessible::Description).isEmpty());
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(List());
        QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Template files"));
        QVERIFY(!list->text(QAccessible::Description).isEmpty());
    }

    void choosingTwiceAppends()
    {
        const QString a = MakeFile("a.ptm"), b = MakeFile("b.ptm"), c = MakeFile("c.ptm");
        const QStringList first = Choose({b, a});
        // Compared as sets, because the dialog may report the two files in either order. The list
        // must then follow the order the dialog gave.
        QCOMPARE(QSet<QString>(first.begin(), first.end()), (QSet<QString>{a, b}));
        const QStringList second = Choose({c});
        QCOMPARE(second, QStringList{c});
        QCOMPARE(Items(List()), first + second);
    }

    // The path is listed twice and so converted twice in one batch. The second pass must leave the
    // converted file alone, which comparing with a file converted once shows.
    void sameFileTwiceConvertsAsOnce()
    {
        const QString twice = MakeFile("twice.ptm"), once = MakeFile("once.ptm");
        Choose({twice});
        Choose({twice});
        QCOMPARE(Items(List()), (QStringList{twice, twice}));
        QVERIFY(ConvertWithoutError());
        // Converted by a direct call, without the window, as the reference. The false stands for
        // the movie table, as the comparison with MovieResult bears out.
        ConvertTemplateFile(ToPath(once), false);
        QCOMPARE(Read(twice), Read(once));
        QCOMPARE(Read(twice), MovieResult);
    }

    // Cancelling gives no files, and the list keeps the row it had.
    void cancelChangesNothing()
    {
        const QString a = MakeFile("a.ptm");
        Choose({a});
        QCOMPARE(Choose({}), QStringList());
        QCOMPARE(Items(List()), QStringList{a});
    }

    void tablesFollowTheCheckBox_data()
    {
        QTest::addColumn<bool>("people");
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<QString>("outcome");
        // Only the start of the outcome is given, as the counts after it differ: the people table
        // leaves tag 18 in place where the movie table removes it.
        QTest::newRow("movie") << false << MovieResult << "Converted as a movie template: ";
        QTest::newRow("people") << true << PeopleResult << "Converted as a people template: ";
    }

    void tablesFollowTheCheckBox()
    {
        QFETCH(bool, people);
        QFETCH(QByteArray, result);
        QFETCH(QString, outcome);
        const QStringList files{MakeFile("1.ptm"), MakeFile("2.ptm"), MakeFile("3.ptm")};
        Choose(files);
        auto *check = Find<QCheckBox>(QStringLiteral("ModeCheck"));
        if (people)
            QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(6, 8)); // on the box
        // Makes sure that the click really hit the box, and that an untouched box stands for a
        // movie template.
        QCOMPARE(check->isChecked(), people);
        QVERIFY(ConvertWithoutError());
        for (int row = 0; row < files.size(); ++row) {
            QCOMPARE(Read(files[row]), result);
            QVERIFY2(Tooltip(row).startsWith(files[row] + u'\n' + outcome),
                     qPrintable(Tooltip(row)));
        }
    }

    void pathOutsideAnyCodePageConverts()
    {
        // Cyrillic, Chinese and an emoji in one path fit no single legacy code page, so a detour
        // through one would lose the name. The folder's name is odd as well as the file's.
        const QString file = MakeFile(QStringLiteral("Шаблоны/模板 🎬.ptm"));
        Choose({file});
        QCOMPARE(Items(List()), QStringList{file});
        QVERIFY(ConvertWithoutError());
        QCOMPARE(Read(file), MovieResult);
    }

    // A batch goes from the top and ends at the first failure: a is converted, b is reported, and
    // c keeps its old bytes.
    void deletedFileStopsConvertAtIt()
    {
        const QString a = MakeFile("a.ptm"), b = MakeFile("b.ptm"), c = MakeFile("c.ptm");
        Choose({a});
        Choose({b});
        Choose({c});
        // Removed after it was listed, so that the failure comes from Convert and not from adding
        // the file.
        QVERIFY(QFile::remove(b));

        const std::optional<Box> box = ConvertShowingError();
        QVERIFY(box);
        QVERIFY2(box->text.startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(b)),
                 qPrintable(box->text));
        QCOMPARE(box->caption, QStringLiteral("Template converter"));
        QCOMPARE(box->icon, QMessageBox::Critical);
        QCOMPARE(box->buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY2(!box->busyPointer, "the busy pointer outlived the failed command");
        QCOMPARE(Read(a), MovieResult);
        // The failed attempt must not leave an empty or half-written file where none was.
        QVERIFY(!QFile::exists(b));
        QCOMPARE(Read(c), Template);
        QCOMPARE(Items(List()), (QStringList{a, b, c}));
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);

        // The window goes on as before.
        MakeFile("b.ptm");
        // The second batch converts b and c and finds a already converted, so all three end up
        // alike.
        QVERIFY(ConvertWithoutError());
        for (const QString &file : {a, b, c})
            QCOMPARE(Read(file), MovieResult);
    }

    // One batch that brings about four different results. The missing file has to come third: the
    // rows before it finish, and the one after it is not reached.
    void rowsShowTheResults()
    {
        const QString fresh = MakeFile("fresh.ptm"), done = MakeFile("done.ptm", MovieResult),
                      missing = dir->filePath("missing.ptm"), later = MakeFile("later.ptm");
        const QStringList files{fresh, done, missing, later};
        window->AddFiles(files);
        for (int row = 0; row < files.size(); ++row) {
            QCOMPARE(Tooltip(row), files[row]);
            QVERIFY(List()->item(row)->icon().isNull());
        }

        const std::optional<Box> box = ConvertShowingError();
        QVERIFY(box);
        QCOMPARE(Items(List()), files);
        QCOMPARE(Tooltip(0), fresh + u'\n' + MovieOutcome);
        QCOMPARE(Tooltip(1), done + QStringLiteral("\nAlready converted"));
        QCOMPARE(Tooltip(2), missing + u'\n' + box->text);
        QCOMPARE(Tooltip(3), later + u'\n' + NotReachedAfterFailure);
        // A row is a child of the list for a screen reader, and the failure's text is its
        // description, so that the reason does not depend on seeing the icon or the tooltip.
        QAccessibleInterface *failed = QAccessible::queryAccessibleInterface(List())->child(2);
        QCOMPARE(failed->text(QAccessible::Description), box->text);
        // Converted, already converted, failed, not reached: four icons.
        for (int row = 0; row < files.size(); ++row)
            QVERIFY(!List()->item(row)->icon().isNull());
        // A set drops duplicates, so it holds four keys only if the four icons all differ.
        QCOMPARE(QSet<qint64>({IconKey(0), IconKey(1), IconKey(2), IconKey(3)}).size(), 4);
        QCOMPARE(TallyLine(List()),
                 QStringLiteral("1 converted, 1 unchanged, 1 failed, 1 not reached"));

        // The next Convert gives every row its own result again.
        MakeFile("missing.ptm");
        // Adds a path that the list already holds, as a fifth row. The batch that follows converts
        // the missing file and "later" and finds the other three rows done: 2 converted, 3
        // unchanged.
        window->AddFiles({fresh});
        QVERIFY(ConvertWithoutError());
        QCOMPARE(Tooltip(0), fresh + QStringLiteral("\nAlready converted"));
        QCOMPARE(Tooltip(2), missing + u'\n' + MovieOutcome);
        QCOMPARE(Tooltip(3), later + u'\n' + MovieOutcome);
        QCOMPARE(Tooltip(4), fresh + QStringLiteral("\nAlready converted"));
        QCOMPARE(IconKey(0), IconKey(1));
        QCOMPARE(IconKey(2), IconKey(3));
        QCOMPARE(TallyLine(List()), QStringLiteral("2 converted, 3 unchanged"));

        // The tally goes with the next change of the list.
        window->AddFiles({fresh});
        QCOMPARE(TallyLine(List()), QString());
    }

    void anyFailureGoesToTheErrorBox()
    {
        // RunCommand turns an exception from the command into an error box with the exception's
        // text, whatever the command was.
        const std::optional<Box> box = ShowingBox(
            [&] { RunCommand(window.get(), [] { throw std::runtime_error("out of luck"); }); });
        QVERIFY(box);
        QCOMPARE(box->text, QStringLiteral("out of luck"));
    }

    void errorBoxIsCentredOverTheWindow_data()
    {
        QTest::addColumn<QPoint>("windowAt");
        QTest::addColumn<int>("messageWords");
        QTest::newRow("short message, window in the middle") << QPoint(180, 200) << 2;
        QTest::newRow("short message, window in the corner") << QPoint(0, 0) << 2;
        QTest::newRow("long message, window in the corner") << QPoint(0, 0) << 40;
        // A window 428 wide that starts at 372 ends at 800, so a box wider than the window and
        // centred on it would reach beyond that edge.
        QTest::newRow("long message, window at the right") << QPoint(372, 200) << 40;
    }

    // Centred where the screen allows, and never off the screen.
    void errorBoxIsCentredOverTheWindow()
    {
        QFETCH(QPoint, windowAt);
        QFETCH(int, messageWords);
        window->move(windowAt);
        // The piece is 16 characters long, so the messages have 32 and 640 characters: a small
        // box, and one far larger than the window.
        const QString message = QStringLiteral("/very/long/path ").repeated(messageWords);
        const std::optional<Box> box = ShowingBox([&] {
            RunCommand(window.get(), [&] { throw std::runtime_error(message.toStdString()); });
        });
        QVERIFY(box);
        const QRect screen = window->screen()->availableGeometry();
        QVERIFY2(screen.contains(box->frame),
                 qPrintable(QString("box %1,%2 %3x%4")
                                .arg(box->frame.x())
                                .arg(box->frame.y())
                                .arg(box->frame.width())
                                .arg(box->frame.height())));
        const QPoint offset = box->frame.center() - window->frameGeometry().center();
        // Checked for each axis by itself: either the centres agree, with one pixel allowed for
        // rounding when the sizes differ by an odd number, or the box was pushed up against an
        // edge of the screen.
        QVERIFY(std::abs(offset.x()) <= 1 || box->frame.left() == screen.left()
                || box->frame.right() == screen.right());
        QVERIFY(std::abs(offset.y()) <= 1 || box->frame.top() == screen.top()
                || box->frame.bottom() == screen.bottom());
    }

    void clearEmptiesTheList()
    {
        // The list is still empty here: clearing it must do no harm.
        Click(Button("ClearBtn"));
        QCOMPARE(List()->count(), 0);
        Choose({MakeFile("a.ptm"), MakeFile("b.ptm")});
        QCOMPARE(List()->count(), 2);
        Click(Button("ClearBtn"));
        QCOMPARE(List()->count(), 0);
    }

    // Of five dropped URLs two are taken: the web address, the text file and the empty folder with
    // a template's suffix add nothing. The suffix counts in capitals too, and the rows keep the
    // order of the drop.
    void droppedTemplatesAreAppended()
    {
        const QString a = MakeFile("a.ptm"), b = MakeFile("b.PTM"), notes = MakeFile("notes.txt");
        QDir(dir->path()).mkdir("folder.ptm");
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(b), QUrl(QStringLiteral("https://example.org/x.ptm")),
                      QUrl::fromLocalFile(notes), QUrl::fromLocalFile(dir->filePath("folder.ptm")),
                      QUrl::fromLocalFile(a)});
        QWidget *target = List()->viewport();
        const QPoint at = target->rect().center();
        // Both actions are offered, so that the list has to choose. After a move the source may
        // delete its files, which is why the drop has to report a copy.
        const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;

        QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QVERIFY(enter.isAccepted());
        QCOMPARE(enter.dropAction(), Qt::CopyAction); // never a move
        QDropEvent drop(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(Items(List()), (QStringList{b, a}));

        // With no local file among the URLs, the drag is already refused on entering.
        QMimeData remote;
        remote.setUrls({QUrl(QStringLiteral("https://example.org/x.ptm"))});
        QDragEnterEvent refused(at, offered, &remote, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &refused);
        QVERIFY(!refused.isAccepted());
    }

    void keys_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QString>("effect");
        const Qt::KeyboardModifiers none, alt = Qt::AltModifier;
        QTest::newRow("Return on Convert") << "GoBtn" << int(Qt::Key_Return) << none << "converted";
        QTest::newRow("Enter on Clear") << "ClearBtn" << int(Qt::Key_Enter) << none << "cleared";
        QTest::newRow("Return on Select files")
            << "SelBtn" << int(Qt::Key_Return) << none << "dialog";
        // The letters are those marked in the captions: C in "&Convert", L in "C&lear", S in
        // "&Select files" and P in "&People template". The focus is on the list, to show that they
        // work from elsewhere in the window.
        QTest::newRow("Alt+C") << "FilesList" << int(Qt::Key_C) << alt << "converted";
        QTest::newRow("Alt+L") << "FilesList" << int(Qt::Key_L) << alt << "cleared";
        QTest::newRow("Alt+S") << "FilesList" << int(Qt::Key_S) << alt << "dialog";
        QTest::newRow("Alt+P") << "FilesList" << int(Qt::Key_P) << alt << "people ticked";
    }

    void keys()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, effect);
        const QString file = MakeFile("a.ptm");
        window->AddFiles({file});
        QVERIFY(Activate());
        Find(focus)->setFocus(Qt::TabFocusReason);

        // Closes the file dialog in the rows that open it; the key click would otherwise not
        // return. It also counts, so that the dialog's coming can be checked.
        const ModalWatch dialogs([](QWidget *modal) { modal->close(); });
        QTest::keyClick(window->focusWidget(), Qt::Key(key), modifiers);
        // The batch runs on a thread of its own, so the file changes some time after the key. The
        // QTRY macros go on checking while the event loop runs.
        if (effect == u"converted")
            QTRY_COMPARE(Read(file), MovieResult);
        else if (effect == u"cleared")
            QTRY_COMPARE(List()->count(), 0);
        else if (effect == u"dialog")
            QTRY_COMPARE(dialogs.came, 1);
        else if (effect == u"people ticked")
            QTRY_VERIFY(Find<QCheckBox>(QStringLiteral("ModeCheck"))->isChecked());
        else
            QFAIL("unknown effect");
        if (effect != u"converted")
            QCOMPARE(Read(file), Template);
    }

    void removeByKey_data()
    {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<int>("key");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("Delete, one row")
            << QList<int>{1} << int(Qt::Key_Delete) << QStringList{"/a.ptm", "/c.ptm", "/d.ptm"};
        // Taking out rows 0 and 2 together must leave b and d. Removing by number from the top
        // would shift the rows and take the wrong second one.
        QTest::newRow("Backspace, two rows apart")
            << QList<int>{0, 2} << int(Qt::Key_Backspace) << QStringList{"/b.ptm", "/d.ptm"};
        QTest::newRow("Delete, the last row")
            << QList<int>{3} << int(Qt::Key_Delete) << QStringList{"/a.ptm", "/b.ptm", "/c.ptm"};
    }

    void removeByKey()
    {
        QFETCH(QList<int>, selected);
        QFETCH(int, key);
        QFETCH(QStringList, left);
        window->AddFiles({"/a.ptm", "/b.ptm", "/c.ptm", "/d.ptm"});
        QVERIFY(Activate());
        QListWidget *list = List();
        // Empty for the first click, which selects one row alone. The later clicks hold Ctrl and
        // add to the selection.
        Qt::KeyboardModifiers modifiers;
        for (int row : selected) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                              list->visualItemRect(list->item(row)).center());
            modifiers = Qt::ControlModifier;
        }
        // Shows that the clicks hit their rows before the key is tried: a click beside a row would
        // select nothing and the test would mean little.
        QCOMPARE(list->selectedItems().size(), selected.size());
        QTest::keyClick(list, Qt::Key(key));
        QCOMPARE(Items(list), left);

        // Pressed again, it goes on with the row that took the place.
        QTest::keyClick(list, Qt::Key(key));
        // One row goes at the second press, however many went at the first: with two of four
        // removed, one is left.
        QCOMPARE(list->count(), left.size() - 1);
    }

    void contextMenuOffersRemoveClearUndo()
    {
        // The menu's entries and whether each can be chosen.
        const auto entries = [&] {
            // A disabled entry is marked with "(off)", so a single comparison checks the texts,
            // their order and what can be chosen.
            QStringList shown;
            WithContextMenu([&](QMenu *menu) {
                for (const QAction *action : menu->actions())
                    if (!action->isSeparator())
                        shown.append(action->text() + (action->isEnabled() ? "" : " (off)"));
            });
            return shown;
        };
        const QString undoText = Find<QAction>(QStringLiteral("UndoAction"))->text();
        QVERIFY(undoText.startsWith(u"&Undo last conversion\t"));
        const QString finished = QStringLiteral("Remove &finished rows");
        const QString changes = QStringLiteral("Show &changes");
        QCOMPARE(entries(),
                 (QStringList{changes + " (off)", "&Remove (off)", finished + " (off)",
                              "C&lear (off)", undoText + " (off)"}));
        const QString a = MakeFile("a.ptm"), b = MakeFile("b.ptm");
        window->AddFiles({a, b});
        // With rows but no selection only "Clear" can be used. "Show changes" and "Remove" need a
        // selected row, "Remove finished rows" needs a result, and undo needs a batch.
        QCOMPARE(entries(),
                 (QStringList{changes + " (off)", "&Remove (off)", finished + " (off)", "C&lear",
                              undoText + " (off)"}));
        QVERIFY(ConvertWithoutError());
        List()->item(1)->setSelected(true);
        const QString named = Find<QAction>(QStringLiteral("UndoAction"))->text();
        // The entry names what it would undo once there is a batch, so its text is read again
        // here.
        QVERIFY2(named.startsWith(u"&Undo conversion of 2 files ("), qPrintable(named));
        QCOMPARE(entries(), (QStringList{changes, "&Remove", finished, "C&lear", named}));

        // Chosen with the mouse.
        WithContextMenu([&](QMenu *menu) {
            QAction *remove = Find<QAction>(QStringLiteral("RemoveAction"));
            // actionGeometry is in the menu's own coordinates, which is also what mouseClick
            // expects.
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(remove).center());
        });
        QCOMPARE(Items(List()), QStringList{a});
        // A watch of its own for the question: the menu's is busy in its click.
        const ModalWatch questions([this](QWidget *modal) { Answer(modal); });
        WithContextMenu([&](QMenu *menu) {
            // Undo is the last entry of the menu. The step holds both files although b's row has
            // just been removed, so both must come back.
            QAction *undo = menu->actions().last();
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(undo).center());
        });
        QVERIFY(WaitForIdle());
        QTRY_COMPARE(Read(b), Template);
        QCOMPARE(Read(a), Template);
    }

    // "Show changes" on a row lists what Convert would do to that file, in a
    // read-only window, and writes nothing.
    void showChangesListsRenamedAndRemovedTags()
    {
        const QByteArray old = "<h1>{%value=2}</h1>\r\n<p>{%value=18 old\r\nrip}</p>\n{%VALUE=$3}";
        const QString a = MakeFile("a.ptm"), b = MakeFile("b.ptm", old);
        window->AddFiles({a, b});
        // The second row is selected, so that the title shows that the selected file was used and
        // not simply the first.
        List()->item(1)->setSelected(true);
        QStringList rows;
        QString note, title;
        bool editable = true;
        // Needs a watch of its own, as the menu's is busy with the click that opens this dialog.
        // Other windows, the menu among them, are passed over.
        const ModalWatch dialogs([&](QWidget *modal) {
            if (modal->objectName() != u"ChangesDialog")
                return;
            title = modal->windowTitle();
            auto *table = modal->findChild<QTableWidget *>(QStringLiteral("ChangesTable"));
            for (int row = 0; row < table->rowCount(); ++row)
                rows.append(table->item(row, 0)->text() + u'|' + table->item(row, 1)->text() + u'|'
                            + table->item(row, 2)->text());
            editable = table->editTriggers() != QAbstractItemView::NoEditTriggers;
            note = modal->findChild<QLabel *>(QStringLiteral("ChangesNote"))->text();
            // Sent after everything was read, since Escape closes the dialog and the table goes
            // with it.
            QTest::keyClick(modal, Qt::Key_Escape);
        });
        WithContextMenu([&](QMenu *menu) {
            QAction *show = Find<QAction>(QStringLiteral("ShowChangesAction"));
            QVERIFY(show->isEnabled());
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(show).center());
        });
        // The note is filled in last, so a text in it means that the dialog came and was read to
        // its end.
        QTRY_VERIFY(!note.isEmpty());
        QCOMPARE(title, QStringLiteral("Changes: b.ptm"));
        // The line end inside the tag is shown as one sign, so the tag stays on one row of the
        // table. The keyword keeps its capitals when the tag is renamed.
        QCOMPARE(rows,
                 (QStringList{"1|{%value=2}|{%value=title}", "2|{%value=18 old\u00B6rip}|(removed)",
                              "4|{%VALUE=$3}|{%VALUE=origtitle}"}));
        QVERIFY(!editable);
        QCOMPARE(note,
                 QStringLiteral("2 line breaks become CR LF. The encoding changes from "
                                "windows-1252 to UTF-16 little-endian."));
        // Compared with the old bytes: showing the changes must not write the file.
        QCOMPARE(Read(b), old);
        QVERIFY(!window->State().Busy());
    }

    // Ctrl+Z steps back one batch at a time: a second Convert keeps the
    // first one's originals, and so does the natural retry after an error.
    void undoStepsBack_data()
    {
        QTest::addColumn<QString>("story");
        QTest::newRow("two Converts") << "two";
        QTest::newRow("movie, then people ticked") << "people";
        QTest::newRow("retry after an error") << "retry";
    }

    void undoStepsBack()
    {
        QFETCH(QString, story);
        // The second file begins with a UTF-8 byte order mark. Undo has to bring back these bytes
        // exactly, mark included, so putting back the other file's content would show.
        const QByteArray oldA = Template, oldB = "\xEF\xBB\xBF" + Template;
        const QString a = MakeFile("a.ptm", oldA), b = MakeFile("b.ptm", oldB);
        if (story == u"retry") {
            // The first batch converts a, fails at the missing file and does not reach b. The
            // retry then converts b alone, which gives two steps as in the other stories.
            window->AddFiles({a, dir->filePath("missing.ptm"), b});
            QVERIFY(ConvertShowingError());
            QCOMPARE(Read(b), oldB); // not reached
            QVERIFY(Activate());
            List()->setFocus();
            List()->item(1)->setSelected(true);
            QTest::keyClick(List(), Qt::Key_Delete);
            QCOMPARE(Items(List()), (QStringList{a, b}));
        } else {
            window->AddFiles({a});
            QVERIFY(ConvertWithoutError());
            window->AddFiles({b});
            // The first file was converted as a movie template; ticking the box must not have it
            // converted a second time.
            if (story == u"people")
                Find<QCheckBox>(QStringLiteral("ModeCheck"))->setChecked(true);
        }
        QVERIFY(ConvertWithoutError());
        // The second batch changes b but not a, so its step holds b alone. That is why the first
        // undo below leaves a converted.
        QCOMPARE(Tooltip(0), a + QStringLiteral("\nAlready converted"));
        QVERIFY(Read(b) != oldB);

        QVERIFY(Activate());
        QVERIFY(!UndoShowingBox());
        QCOMPARE(Read(b), oldB);
        QVERIFY(Read(a) != oldA);
        QCOMPARE(Tooltip(1), b + u'\n' + PutBack);
        QVERIFY(!UndoShowingBox());
        QCOMPARE(Read(a), oldA);
        QCOMPARE(Tooltip(0), a + u'\n' + PutBack);

        // Both steps are used up, so a third Ctrl+Z brings an information box and no failure.
        const std::optional<Box> nothing = UndoShowingBox();
        QVERIFY(nothing);
        QCOMPARE(nothing->icon, QMessageBox::Information);
        QCOMPARE(nothing->text, QStringLiteral("There is nothing to undo."));
    }

    // A file changed after the conversion is left as it is; its original is
    // kept, and the box says where.
    void undoKeepsTheOriginalOfAChangedFile_data()
    {
        QTest::addColumn<QString>("since");
        QTest::newRow("changed since") << "changed";
        QTest::newRow("removed since") << "removed";
    }

    void undoKeepsTheOriginalOfAChangedFile()
    {
        QFETCH(QString, since);
        // Differs from Template, so that the kept original is known for b's and not a's.
        const QByteArray oldB = "{%value=2}\n";
        const QString a = MakeFile("a.ptm"), b = MakeFile("b.ptm", oldB);
        window->AddFiles({a, b});
        QVERIFY(ConvertWithoutError());
        if (since == u"changed")
            MakeFile("b.ptm", "changed by hand");
        else
            QVERIFY(QFile::remove(b));
        QVERIFY(Activate());
        const std::optional<Box> box = UndoShowingBox();
        // One file that cannot be put back does not stop the others of the same step.
        QCOMPARE(Read(a), Template);
        QVERIFY(box);
        QCOMPARE(box->icon, QMessageBox::Warning);
        const QString intro = QStringLiteral(
            "This file was changed or removed after the conversion and was left as it is; "
            "its original is kept for 30 days:\n");
        QVERIFY2(box->text.startsWith(intro + b + QStringLiteral("\n    kept in ")),
                 qPrintable(box->text));
        // "kept in " is 8 characters long, and the path after it runs to the end of the text, as b
        // is the only file named.
        const QString kept = box->text.mid(box->text.indexOf(u"kept in ") + 8);
        QCOMPARE(Read(kept), oldB);
        // A file removed by the user must not come back through the undo.
        QCOMPARE(QFile::exists(b), since == u"changed");
        // The step counts as used although b was left alone, so it is not offered a second time.
        QVERIFY(!Find<QAction>(QStringLiteral("UndoAction"))->isEnabled());
        // The box offers the original's folder.
        QCOMPARE(box->others, QStringList{"&Open folder"});
    }

    // "Open folder" in that box opens the kept original's folder: through
    // the file manager's D-Bus interface, the original selected, or where no
    // file manager answers there (as here: no session bus), as a desktop
    // opens a folder.
    void changedSinceBoxOpensTheOriginalsFolder()
    {
        // An address with no bus behind it, so that the file manager cannot be reached and the
        // other way is taken. It stays set for the tests that run later.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        const QString a = MakeFile("a.ptm");
        window->AddFiles({a});
        QVERIFY(ConvertWithoutError());
        MakeFile("a.ptm", "changed by hand");
        UrlCatcher opened;
        // Has Qt call the catcher for file URLs in place of starting a program.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
        pressInBox = QStringLiteral("&Open folder");
        QVERIFY(Activate());
        const std::optional<Box> box = UndoShowingBox();
        // Both this and the URL handler are set back before the next checks, as a failing QVERIFY
        // returns at once. The handler would otherwise point to a catcher that is gone.
        pressInBox.clear();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QVERIFY(box);
        const QString kept = box->text.mid(box->text.indexOf(u"kept in ") + 8);
        // The folder that holds the original is opened, once, and not the original itself.
        QCOMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(QFileInfo(kept).path())});
    }

    // The undo steps outlive the window. Ctrl+Z asks first, naming the
    // step; Esc leaves every file as it is, Return puts them back and lists
    // them, added where the list lacks them.
    void undoAsksThenShows_data()
    {
        QTest::addColumn<bool>("putBack");
        QTest::newRow("Esc") << false;
        QTest::newRow("Return") << true;
    }

    void undoAsksThenShows()
    {
        QFETCH(bool, putBack);
        const QString a = MakeFile("a.ptm"), b = MakeFile("b.ptm");
        window->AddFiles({a, b});
        QVERIFY(ConvertWithoutError());
        // The new window has an empty list, so what it offers to undo can come only from the
        // history in the state folder.
        QVERIFY(OpenWindow());
        const auto *undo = Find<QAction>(QStringLiteral("UndoAction"));
        QVERIFY(undo->isEnabled());
        QVERIFY2(undo->text().startsWith(u"&Undo conversion of 2 files ("),
                 qPrintable(undo->text()));
        QVERIFY(Activate());
        QVERIFY(!UndoShowingBox(putBack ? Qt::Key_Return : Qt::Key_Escape));
        QVERIFY2(
            question.startsWith(u"Undo the conversion of 2 files by template-converter today at "),
            qPrintable(question));
        // The question ends with the files' full paths, one to a line, in the order in which they
        // were converted.
        QVERIFY2(question.endsWith(QStringLiteral("before it:\n") + a + u'\n' + b),
                 qPrintable(question));
        if (!putBack) {
            QCOMPARE(Read(a), MovieResult);
            QCOMPARE(Read(b), MovieResult);
            // After Esc nothing was put back, so no rows are added either, and the step stays on
            // offer.
            QCOMPARE(List()->count(), 0);
            QVERIFY(undo->isEnabled());
            return;
        }
        QCOMPARE(Read(a), Template);
        QCOMPARE(Read(b), Template);
        QCOMPARE(Items(List()), (QStringList{a, b}));
        QCOMPARE(Tooltip(1), b + u'\n' + PutBack);
        QCOMPARE(TallyLine(List()), QStringLiteral("2 put back"));
        QVERIFY(!undo->isEnabled());
    }

    // Where no original can be kept, Convert asks once: Esc converts
    // nothing, Return ("Convert without undo") converts every file.
    void noUndoHistoryAsksOnce_data()
    {
        QTest::addColumn<bool>("convert");
        QTest::newRow("Esc") << false;
        QTest::newRow("Return") << true;
    }

    void noUndoHistoryAsksOnce()
    {
        QFETCH(bool, convert);
        // A plain file stands where a folder would be needed, so the history folder below it
        // cannot be created. Unlike a folder without write permission, this also holds for root.
        const QString blocker = MakeFile(QStringLiteral("not a folder"), {});
        qputenv("XDG_STATE_HOME", QFile::encodeName(blocker + QStringLiteral("/state")));
        // Opened again after the variable was set, since the window from init started with a state
        // folder that works.
        QVERIFY(OpenWindow());
        const QString a = MakeFile("a.ptm"), b = MakeFile("b.ptm");
        window->AddFiles({a, b});
        QVERIFY(Activate());
        // ShowingBox does not set these two itself, so they are set here before Convert asks its
        // question.
        question.clear();
        answer = convert ? Qt::Key_Return : Qt::Key_Escape;
        // The question is answered and not counted as an error box, so this holds for both
        // answers, also when nothing was converted.
        QVERIFY(ConvertWithoutError());
        QVERIFY2(question.startsWith(QStringLiteral("Originals cannot be kept in ") + blocker
                                     + QStringLiteral("/state/template-converter/history: ")),
                 qPrintable(question));
        QVERIFY(question.endsWith(u"\n\nConvert without undo?"));
        for (const QString &file : {a, b})
            QCOMPARE(Read(file), convert ? MovieResult : Template);
    }

    // Stop during an undo ends it after the file under way; the next undo
    // puts back the rest.
    void stopEndsAnUndo()
    {
        // Enough files that the undo is still at work when Stop is pressed. The names are padded,
        // 000.ptm to 149.ptm.
        QStringList files;
        for (int i = 0; i < 150; ++i)
            files.append(MakeFile(QStringLiteral("%1.ptm").arg(i, 3, 10, QChar(u'0'))));
        window->AddFiles(files);
        QVERIFY(ConvertWithoutError());
        QVERIFY(Activate());
        bool stopping = false;
        QVERIFY(!UndoShowingBox(Qt::Key_Return, [&] {
            Click(Button("GoBtn"));
            // Read right after the click, before the event loop can bring the undo's end and the
            // caption changes back.
            stopping = Button("GoBtn")->text() == u"Stopping...";
        }));
        QVERIFY(stopping);
        std::size_t putBack = 0;
        for (int row = 0; row < files.size(); ++row) {
            const bool back = Tooltip(row).endsWith(PutBack);
            // What the row says and what the file holds must agree: a row marked as put back has
            // the old bytes, any other is still converted.
            QCOMPARE(Read(files[row]), back ? Template : MovieResult);
            putBack += back ? 1 : 0;
        }
        QVERIFY2(putBack < std::size_t(files.size()), "the undo was not stopped");
        // How far the undo got differs from run to run, so the expected line is made from the
        // count: 40 files put back would leave 110 not reached.
        QCOMPARE(TallyLine(List()),
                 QString::fromStdU16String(TallyText(
                     {.notReached = std::size_t(files.size()) - putBack, .putBack = putBack})));
        // The stopped step keeps the files it did not reach, so a second undo finishes it.
        QVERIFY(!UndoShowingBox());
        for (const QString &file : files)
            QCOMPARE(Read(file), Template);
    }

    // Convert becomes Stop while a batch runs; Stop (or Esc) ends it after
    // the file under way, and the rest are not reached. The list's other
    // commands are refused meanwhile.
    void stoppedBatch_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("Stop pressed") << false;
        QTest::newRow("Esc") << true;
    }

    void stoppedBatch()
    {
        QFETCH(bool, byKey);
        QStringList files;
        for (int i = 0; i < 3; ++i)
            files.append(MakeFile(QStringLiteral("%1.ptm").arg(i)));
        window->AddFiles(files);
        QVERIFY(Activate());
        // Placed before the click, so that the batch's very first system call is caught. At its
        // end the scope releases the batch, whatever check failed.
        BatchHold hold;
        Click(Button("GoBtn"));
        QVERIFY(hold.WaitUntilHeld());
        QVERIFY(window->State().Busy());
        QCOMPARE(Button("GoBtn")->text(), QStringLiteral("&Stop"));
        for (const char *control : {"SelBtn", "ClearBtn", "ModeCheck"})
            QVERIFY(!Find(control)->isEnabled());
        // An undo during a batch would write the same files that the batch is working on.
        QVERIFY(!Find<QAction>(QStringLiteral("UndoAction"))->isEnabled());
        if (byKey)
            QTest::keyClick(window.get(), Qt::Key_Escape);
        else
            Click(Button("GoBtn"));
        QVERIFY(window->State().Busy()); // held in the file under way
        // Stop only asks: the batch is still held in its file, so the window stays busy and the
        // button says that it is waiting.
        QCOMPARE(Button("GoBtn")->text(), QStringLiteral("Stopping..."));
        // Needed before the wait below, which would otherwise run into its time limit with the
        // thread still held.
        hold.Release();
        QVERIFY(WaitForIdle());
        QCOMPARE(Button("GoBtn")->text(), QStringLiteral("&Convert"));
        QVERIFY(Button("SelBtn")->isEnabled());

        int converted = 0;
        for (int row = 0; row < files.size(); ++row) {
            if (Tooltip(row).endsWith(NotReached)) {
                QCOMPARE(Read(files[row]), Template);
            } else {
                QVERIFY(Tooltip(row).endsWith(MovieOutcome));
                // Counts the finished rows and compares each with its row number. Rows 0 and 1
                // match counts 0 and 1; a finished row after one not reached would be ahead of the
                // count and fail.
                QVERIFY(converted++ == row); // the done ones come first
            }
        }
        QVERIFY2(converted < files.size(), "the batch was not stopped");
        // The fields are given in order: converted, unchanged, failed, not reached. With one of
        // three files done this is 1, 0, 0, 2.
        QCOMPARE(TallyLine(List()),
                 QString::fromStdU16String(TallyText(
                     {std::size_t(converted), 0, 0, std::size_t(files.size() - converted)})));
    }

    // After an error far down a long list, the failed row is selected and
    // in view; "Remove finished rows" leaves it and the rows not reached,
    // and the retry runs only those.
    void failedRowIsShownAndTheRetryRunsWhatIsLeft()
    {
        QStringList files;
        // Row 120 of 200 fails, so rows 0 to 119 are converted, and 121 to 199, which are 79, are
        // not reached.
        for (int i = 0; i < 200; ++i)
            files.append(i == 120 ? dir->filePath(QStringLiteral("missing.ptm"))
                                  : MakeFile(QStringLiteral("%1.ptm").arg(i, 3, 10, QChar(u'0'))));
        window->AddFiles(files);
        QVERIFY(ConvertShowingError());
        QListWidget *list = List();
        QCOMPARE(list->currentRow(), 120);
        QCOMPARE(list->selectedItems(), QList<QListWidgetItem *>{list->item(120)});
        // Rows are 13 pixels high in a list of 129, so about nine show at a time: row 120 is in
        // view only if the window scrolled to it.
        QVERIFY(list->viewport()->rect().contains(list->visualItemRect(list->item(120))));
        QCOMPARE(TallyLine(list), QStringLiteral("120 converted, 1 failed, 79 not reached"));

        WithContextMenu([&](QMenu *menu) {
            Find<QAction>(QStringLiteral("RemoveFinishedAction"))->trigger();
            menu->close();
        });
        // From row 120 on: the failed file and the 79 after it. With the missing file made, the
        // retry converts these 80.
        QCOMPARE(Items(list), files.mid(120));
        MakeFile(QStringLiteral("missing.ptm"));
        QVERIFY(ConvertWithoutError());
        QCOMPARE(TallyLine(list), QStringLiteral("80 converted"));
    }

    // A name that is not valid text reaches its own file, whether it came
    // from the command line or from a drop, never a decoy whose name reads
    // the same.
    void namesThatAreNotTextReachTheirOwnFile_data()
    {
        QTest::addColumn<bool>("dropped");
        QTest::newRow("command line") << false;
        QTest::newRow("dropped") << true;
    }

    void namesThatAreNotTextReachTheirOwnFile()
    {
        QFETCH(bool, dropped);
        const QByteArray folder = QFile::encodeName(dir->path());
        // The byte E9 alone is not valid UTF-8 and reads as U+FFFD. The decoy's name holds U+FFFD
        // itself, written EF BF BD, so as text the two names are the same.
        const QByteArray odd = folder + "/caf\xE9.ptm", decoy = folder + "/caf\xEF\xBF\xBD.ptm";
        for (const QByteArray &name : {odd, decoy}) {
            // Opened by its bytes with the C library, since a QString cannot carry the first name
            // unchanged.
            FILE *file = std::fopen(name.constData(), "wb");
            QVERIFY(file);
            std::fwrite(Template.constData(), 1, std::size_t(Template.size()), file);
            std::fclose(file);
        }
        if (dropped) {
            QMimeData data;
            QUrl url = QUrl::fromLocalFile(dir->path());
            // The path is put together in its encoded form, and strict mode keeps %E9 as it is.
            // Decoding it to text would turn the byte into U+FFFD and lead to the decoy.
            url.setPath(url.path(QUrl::FullyEncoded) + QStringLiteral("/caf%E9.ptm"),
                        QUrl::StrictMode);
            data.setUrls({url});
            Drop(data);
        } else {
            QByteArray program = "template-converter";
            QByteArray name = odd;
            // Laid out as main receives it: writable strings with a null pointer after the last.
            // The count of 2 leaves that null out.
            char *argv[] = {program.data(), name.data(), nullptr};
            window->AddPaths(ReadWindowArguments(ArgumentTexts(2, argv)).files);
        }
        QCOMPARE(List()->count(), 1);
        QVERIFY(ConvertWithoutError());
        const auto bytes = [](const QByteArray &name) {
            QFile file(QFile::decodeName(name));
            std::FILE *raw = std::fopen(name.constData(), "rb");
            QByteArray read;
            char buffer[256];
            // A file that cannot be opened gives no bytes, so the comparison below fails instead
            // of the read.
            for (std::size_t got; raw && (got = std::fread(buffer, 1, sizeof buffer, raw)) > 0;)
                read.append(buffer, qsizetype(got));
            if (raw)
                std::fclose(raw);
            return read;
        };
        QCOMPARE(bytes(odd), MovieResult);
        QCOMPARE(bytes(decoy), Template);
        // QTemporaryDir cannot remove a name that is not UTF-8.
        for (const QByteArray &name : {odd, decoy})
            QCOMPARE(std::remove(name.constData()), 0);
    }

    // The dialog gives names as text, with U+FFFD for bytes that were not:
    // such a name is taken when one file alone reads so, and refused with a
    // box when a decoy reads the same, rather than open either.
    void dialogNamesThatAreNotText()
    {
        const QByteArray folder = QFile::encodeName(dir->path());
        const QByteArray odd = folder + "/caf\xE9.ptm", decoy = folder + "/caf\xEF\xBF\xBD.ptm";
        const auto make = [](const QByteArray &name) {
            std::FILE *file = std::fopen(name.constData(), "wb");
            return file && std::fputs("{%value=2}", file) >= 0 && std::fclose(file) == 0;
        };
        const QString shown = dir->filePath(QStringLiteral("caf\uFFFD.ptm"));
        // At first only the odd file exists, so the text from the dialog can mean no other.
        QVERIFY(make(odd));
        window->AddFiles({shown});
        // Compared as bytes: the row has to hold the file's real name, with E9 in it, and not the
        // text that was handed in.
        QCOMPARE(window->State().Rows().at(0).path.native(), odd.toStdString());

        // Now two files read the same. AddFiles refuses with an exception, which RunCommand shows
        // as a box, and the list keeps its one row.
        QVERIFY(make(decoy));
        const std::optional<Box> box
            = ShowingBox([&] { RunCommand(window.get(), [&] { window->AddFiles({shown}); }); });
        QVERIFY(box);
        QVERIFY2(box->text.contains(u"is not valid text"), qPrintable(box->text));
        QCOMPARE(window->State().Rows().size(), std::size_t(1));
        for (const QByteArray &name : {odd, decoy})
            QCOMPARE(std::remove(name.constData()), 0);
    }

    // A dropped folder adds its templates, as ptm-convert --recursive finds them.
    void droppedFolderAddsItsTemplates()
    {
        // The deeper file is made first but listed second, after the one in the folder itself. The
        // text file is left out.
        const QString b = MakeFile("t/sub/b.PTM"), a = MakeFile("t/a.ptm");
        MakeFile("t/notes.txt");
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(dir->filePath("t"))});
        Drop(data);
        QCOMPARE(Items(List()), (QStringList{a, b}));
    }

    // Markup in a name is shown as the characters it is made of.
    void markupInANameIsText()
    {
        // The slash in the closing tag splits this into a folder and a file in it. MakeFile
        // creates both, and the path as a whole still reads as markup.
        const QString file = MakeFile(QStringLiteral("<font color=red size=7>big</font>.ptm"));
        window->AddFiles({file});
        QCOMPARE(Tooltip(0), file);
        // Looks at the raw tooltip: the opening bracket has to be escaped, since Qt would
        // otherwise show the name as formatted text.
        QVERIFY(List()->item(0)->toolTip().contains(u"&lt;font"));
        QCOMPARE(Items(List()), QStringList{file});
    }

    // Every result's icon stands out on a light list and on a dark one.
    void iconsShowOnLightAndDarkLists()
    {
        for (const RowState result : {RowState::Converted, RowState::AlreadyConverted,
                                      RowState::Failed, RowState::NotReached, RowState::PutBack}) {
            // Drawn at 16 pixels, a size at which thin lines may blur until no pixel has the full
            // colour left.
            const QImage image = RowIcon(result).pixmap(16).toImage();
            for (const QColor background : {QColor(Qt::white), QColor(0x1e, 0x1e, 0x1e)}) {
                // The least allowed is 3, which WCAG asks of graphics. An icon in plain black
                // would reach 21 on white and fail on the dark grey.
                const double contrast = BestContrast(image, background);
                QVERIFY2(contrast >= 3,
                         qPrintable(QStringLiteral("state %1 on %2: %3")
                                        .arg(int(result))
                                        .arg(background.name())
                                        .arg(contrast)));
            }
        }
    }

    // The dialog opens with nothing chosen, in the folder of the last pick.
    void dialogOpensEmptyWhereTheLastPickWas()
    {
        const QString a = MakeFile("pick/a.ptm");
        Choose({a});
        // The name starts with a text that the check does not accept, so the test fails if the
        // dialog did not come.
        QString folder, name = QStringLiteral("(none)");
        // The dialog is opened a second time, only looked at and then closed without a choice.
        WithModal(
            [&] { Click(Button("SelBtn")); },
            [&](QWidget *modal) {
                auto *dialog = qobject_cast<QFileDialog *>(modal);
                if (dialog) {
                    folder = dialog->directory().absolutePath();
                    name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text();
                }
                modal->close();
            });
        QCOMPARE(folder, QFileInfo(a).absolutePath());
        QCOMPARE(name, QString());
    }

    // --help and --version answer without a display; a wrong option says so.
    void helpAndVersionNeedNoDisplay_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::newRow("--help") << "--help" << 0
                                << "Usage: template-converter [options] [FILE...]\n";
        QTest::newRow("--version") << "--version" << 0 << "template-converter " TPL_VERSION "\n";
        // A wrong option prints nothing to standard output: its message goes to standard error,
        // and the exit code is 2.
        QTest::newRow("unknown") << "--frobnicate" << 2 << "";
    }

    void helpAndVersionNeedNoDisplay()
    {
        QFETCH(QString, argument);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Takes away what would lead the program to a display or to the offscreen platform that
        // the tests use. It has to answer before it sets up any window system.
        for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(variable));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(TEMPLATE_CONVERTER), {argument});
        // Gives false as well when the program could not be started.
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitCode(), exitCode);
        const QString printed = QString::fromUtf8(program.readAllStandardOutput());
        // Every text starts with an empty one, so for an expected empty output the printed text
        // has to be checked for emptiness itself.
        QVERIFY2(output.isEmpty() ? printed.isEmpty() : printed.startsWith(output),
                 qPrintable(printed));
        if (exitCode == 2)
            QVERIFY(program.readAllStandardError().startsWith(
                "template-converter: Unknown option 'frobnicate'."));
    }

    // A long path, with shorter ones after it: every row is as wide as the
    // list, so the long one is elided (in the middle, so that its file name
    // shows) rather than scrolled; the tooltip holds it whole.
    void longPathsAreElided()
    {
        // Ten times 26 characters, with the slash before and the file name after, make a path of
        // 268 characters, far more than a list 325 pixels wide can show.
        const QString longPath
            = u'/' + QStringLiteral("a rather long folder name/").repeated(10) + "end.ptm";
        window->AddFiles({longPath, "/short.ptm", "/b.ptm"});
        QListWidget *list = List();
        // Lays the rows out now. The list would otherwise do so later, from the event loop, and
        // the places read below could be old ones.
        list->doItemsLayout();
        const int width = list->viewport()->width();
        for (int row = 0; row < 3; ++row) {
            const QRect rect = list->visualItemRect(list->item(row));
            QVERIFY2(rect.left() >= 0 && rect.right() < width,
                     qPrintable(QString("row %1 spans %2 to %3 of %4")
                                    .arg(row)
                                    .arg(rect.left())
                                    .arg(rect.right())
                                    .arg(width)));
        }
        // A greatest position of 0 means that there is nothing to scroll sideways.
        QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
        QCOMPARE(list->textElideMode(), Qt::ElideMiddle);
        QCOMPARE(Tooltip(0), longPath);
    }
};

// Makes the QApplication and runs the tests in it. The include after it brings in the meta-object
// code, which is needed here because the classes with Q_OBJECT stand in this source file and not
// in a header.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
