// Drives the real window and its real file dialog on the offscreen platform.

#include "reference_model.h"
#include "template_conversion.h"
#include "tplMainU.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

const QByteArray Template = "<b>{%value=1}</b> {%value=14}\r\n";
const QByteArray MovieResult = ConvertedBytes(u"<b>{%value=num}</b> {%value=tagline}\r\n");
const QByteArray PeopleResult = ConvertedBytes(u"<b>{%value=name}</b> {%value=filmography}\r\n");

QByteArray Read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

QStringList Items(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

// Runs trigger, which opens a modal window and waits in it, and hands that
// window to act as soon as it is up; act must close it. False when no modal
// window came.
bool WithModal(const std::function<void()> &trigger, const std::function<void(QWidget *)> &act)
{
    bool came = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            poll.stop();
            came = true;
            act(modal);
        }
    });
    poll.start();
    trigger();
    poll.stop();
    return came;
}

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir; // one for each test
    std::unique_ptr<TtplMain> window;

    QString MakeFile(const QString &name, const QByteArray &content = Template)
    {
        const QString path = dir->filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    void Click(QPushButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Presses "Select files" and, in the dialog, types the files into the
    // name box and accepts, or cancels when there are none. Gives what the
    // dialog reported as chosen.
    QStringList Choose(const QStringList &files)
    {
        QStringList chosen;
        const bool came = WithModal([&] { Click(window->SelBtn); }, [&](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            if (dialog != window->OpenDialog) {
                modal->close();
                return;
            }
            if (files.isEmpty()) {
                dialog->reject();
                return;
            }
            QStringList quoted;
            for (const QString &file : files)
                quoted.append(u'"' + file + u'"');
            // Picked, then typed into the name box. Picking one file first
            // clears what was selected when the dialog was last used.
            dialog->selectFile(files.first());
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            name->setText(quoted.join(u' '));
            chosen = dialog->selectedFiles();
            dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
                ->button(QDialogButtonBox::Open)
                ->click();
        });
        if (!came)
            qWarning("no dialog came");
        return chosen;
    }

    struct ErrorBox {
        QString caption, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        bool busyPointer = true;
    };

    // Presses "Convert" and closes the error box that comes, if one does.
    std::optional<ErrorBox> ConvertShowingError()
    {
        std::optional<ErrorBox> shown;
        WithModal([&] { Click(window->GoBtn); }, [&](QWidget *modal) {
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                shown = ErrorBox{box->windowTitle(), box->text(), box->icon(),
                                 box->standardButtons(),
                                 QGuiApplication::overrideCursor() != nullptr};
                box->button(QMessageBox::Ok)->click();
            } else {
                modal->close();
            }
        });
        return shown;
    }

    // Presses "Convert"; true when no error box came.
    bool ConvertWithoutError()
    {
        const std::optional<ErrorBox> box = ConvertShowingError();
        if (box)
            qWarning("error box: %s", qPrintable(box->text));
        return !box;
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        window = std::make_unique<TtplMain>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup()
    {
        window.reset();
        dir.reset();
    }

    void layout_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("tabOrder");
        QTest::newRow("SelBtn") << "SelBtn" << QRect(339, 31, 75, 25) << "Select files" << 0;
        QTest::newRow("GoBtn") << "GoBtn" << QRect(339, 62, 75, 25) << "Convert" << 1;
        QTest::newRow("FilesList") << "FilesList" << QRect(8, 31, 325, 129) << QString() << 2;
        QTest::newRow("ModeCheck") << "ModeCheck" << QRect(8, 8, 325, 17) << "People template" << 3;
        QTest::newRow("ClearBtn") << "ClearBtn" << QRect(339, 135, 75, 25) << "Clear" << 4;
    }

    void layout()
    {
        QFETCH(QString, control);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        QFETCH(int, tabOrder);
        const std::map<QString, QWidget *> controls{
            {"SelBtn", window->SelBtn},       {"GoBtn", window->GoBtn},
            {"FilesList", window->FilesList}, {"ModeCheck", window->ModeCheck},
            {"ClearBtn", window->ClearBtn},
        };
        QWidget *widget = controls.at(control);
        QCOMPARE(widget->geometry(), geometry);
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            QCOMPARE(button->text(), caption);

        // The order in which the Tab key walks the controls, from the first.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        window->SelBtn->setFocus(Qt::TabFocusReason);
        QList<QWidget *> order{window->focusWidget()};
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
            order.append(window->focusWidget());
        }
        QCOMPARE(order.indexOf(widget), tabOrder);
        QCOMPARE(order.at(5), order.at(0)); // and round again
    }

    void windowAndDialogSettings()
    {
        QCOMPARE(window->windowTitle(), QStringLiteral("Template converter"));
        QCOMPARE(window->size(), QSize(428, 168));
        QCOMPARE(window->minimumSize(), QSize(428, 168));
        QCOMPARE(window->maximumSize(), QSize(428, 168));
        const Qt::WindowFlags flags = window->windowFlags();
        QVERIFY(flags.testFlags(Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                | Qt::WindowCloseButtonHint));
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QCOMPARE(window->pos(), QGuiApplication::primaryScreen()->geometry().topLeft());
        QCOMPARE(window->backgroundRole(), QPalette::Button);
        QVERIFY(window->autoFillBackground());
        const QString family = QFontDatabase::hasFamily(QStringLiteral("Tahoma"))
            ? QStringLiteral("Tahoma")
            : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        for (const QWidget *widget : {static_cast<QWidget *>(window.get()),
                                      static_cast<QWidget *>(window->SelBtn)}) {
            QCOMPARE(widget->font().family(), family);
            QCOMPARE(widget->font().pixelSize(), 11);
        }

        QCOMPARE(window->FilesList->count(), 0);
        QVERIFY(!window->FilesList->isSortingEnabled());
        window->FilesList->addItem(QStringLiteral("/a.ptm"));
        QCOMPARE(window->FilesList->visualItemRect(window->FilesList->item(0)).height(), 13);
        QVERIFY(!window->ModeCheck->isChecked());

        const QFileDialog *dialog = window->OpenDialog;
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Select templates"));
        QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("Template files (*.ptm)")});
        QCOMPARE(dialog->defaultSuffix(), QStringLiteral("ptm"));
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
        QVERIFY(dialog->isSizeGripEnabled());
    }

    void choosingTwiceAppends()
    {
        const QString a = MakeFile("a.ptm"), b = MakeFile("b.ptm"), c = MakeFile("c.ptm");
        const QStringList first = Choose({b, a});
        QCOMPARE(QSet<QString>(first.begin(), first.end()), (QSet<QString>{a, b}));
        const QStringList second = Choose({c});
        QCOMPARE(second, QStringList{c});
        QCOMPARE(Items(window->FilesList), first + second);
    }

    void sameFileTwiceConvertsAsOnce()
    {
        const QString twice = MakeFile("twice.ptm"), once = MakeFile("once.ptm");
        Choose({twice});
        Choose({twice});
        QCOMPARE(Items(window->FilesList), (QStringList{twice, twice}));
        QVERIFY(ConvertWithoutError());
        ConvertTemplateFile(once, false);
        QCOMPARE(Read(twice), Read(once));
        QCOMPARE(Read(twice), MovieResult);
    }

    void cancelChangesNothing()
    {
        const QString a = MakeFile("a.ptm");
        Choose({a});
        QCOMPARE(Choose({}), QStringList());
        QCOMPARE(Items(window->FilesList), QStringList{a});
    }

    void tablesFollowTheCheckBox_data()
    {
        QTest::addColumn<bool>("people");
        QTest::addColumn<QByteArray>("result");
        QTest::newRow("movie") << false << MovieResult;
        QTest::newRow("people") << true << PeopleResult;
    }

    void tablesFollowTheCheckBox()
    {
        QFETCH(bool, people);
        QFETCH(QByteArray, result);
        const QStringList files{MakeFile("1.ptm"), MakeFile("2.ptm"), MakeFile("3.ptm")};
        Choose(files);
        if (people)
            QTest::mouseClick(window->ModeCheck, Qt::LeftButton, {}, QPoint(6, 8)); // on the box
        QCOMPARE(window->ModeCheck->isChecked(), people);
        QVERIFY(ConvertWithoutError());
        for (const QString &file : files)
            QCOMPARE(Read(file), result);
    }

    void pathOutsideAnyCodePageConverts()
    {
        const QString file = MakeFile(QStringLiteral("Шаблоны/模板 🎬.ptm"));
        Choose({file});
        QCOMPARE(Items(window->FilesList), QStringList{file});
        QVERIFY(ConvertWithoutError());
        QCOMPARE(Read(file), MovieResult);
    }

    void deletedFileStopsConvertAtIt()
    {
        const QString a = MakeFile("a.ptm"), b = MakeFile("b.ptm"), c = MakeFile("c.ptm");
        Choose({a});
        Choose({b});
        Choose({c});
        QVERIFY(QFile::remove(b));

        const std::optional<ErrorBox> box = ConvertShowingError();
        QVERIFY(box);
        QVERIFY2(box->text.startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(b)),
                 qPrintable(box->text));
        QCOMPARE(box->caption, QStringLiteral("Template converter"));
        QCOMPARE(box->icon, QMessageBox::Critical);
        QCOMPARE(box->buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY2(!box->busyPointer, "the busy pointer outlived the failed command");
        QCOMPARE(Read(a), MovieResult);
        QVERIFY(!QFile::exists(b));
        QCOMPARE(Read(c), Template);
        QCOMPARE(Items(window->FilesList), (QStringList{a, b, c}));
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);

        // The window goes on as before.
        MakeFile("b.ptm");
        QVERIFY(ConvertWithoutError());
        for (const QString &file : {a, b, c})
            QCOMPARE(Read(file), MovieResult);
    }

    void anyFailureGoesToTheErrorBox()
    {
        QString text;
        const bool came = WithModal(
            [&] { RunCommand(window.get(), [] { throw std::runtime_error("out of luck"); }); },
            [&](QWidget *modal) {
                if (auto *box = qobject_cast<QMessageBox *>(modal))
                    text = box->text();
                modal->close();
            });
        QVERIFY(came);
        QCOMPARE(text, QStringLiteral("out of luck"));
    }

    void clearEmptiesTheList()
    {
        Click(window->ClearBtn);
        QCOMPARE(window->FilesList->count(), 0);
        Choose({MakeFile("a.ptm"), MakeFile("b.ptm")});
        QCOMPARE(window->FilesList->count(), 2);
        Click(window->ClearBtn);
        QCOMPARE(window->FilesList->count(), 0);
    }

    void droppedTemplatesAreAppended()
    {
        const QString a = MakeFile("a.ptm"), b = MakeFile("b.PTM"), notes = MakeFile("notes.txt");
        QDir(dir->path()).mkdir("folder.ptm");
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(b), QUrl(QStringLiteral("https://example.org/x.ptm")),
                      QUrl::fromLocalFile(notes), QUrl::fromLocalFile(dir->filePath("folder.ptm")),
                      QUrl::fromLocalFile(a)});
        QWidget *target = window->FilesList->viewport();
        const QPoint at = target->rect().center();
        const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;

        QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QVERIFY(enter.isAccepted());
        QCOMPARE(enter.dropAction(), Qt::CopyAction); // never a move
        QDropEvent drop(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(Items(window->FilesList), (QStringList{b, a}));

        QMimeData remote;
        remote.setUrls({QUrl(QStringLiteral("https://example.org/x.ptm"))});
        QDragEnterEvent refused(at, offered, &remote, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &refused);
        QVERIFY(!refused.isAccepted());
    }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
