// The main window: its layout, its commands, and the results it shows.
#include "tplMainU.h"

#include "qt_paths.h"
#include "template_conversion.h"
#include "undo_store.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCommandLineParser>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QScreen>
#include <QSet>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <QUrl>

#include <algorithm>
#include <exception>

namespace {

// The window's layout, in pixels at 96 dots per inch; Qt takes them as
// device-independent pixels and scales them for other screens.
constexpr QSize ClientSize{428, 168};
constexpr int ItemHeight = 13;
constexpr int FontPixelHeight = 11; // Tahoma 8 point at 96 dots per inch

// A batch shorter than this ends before a repaint would be noticed.
constexpr qint64 ProgressAfterMs = 500;
constexpr qint64 ProgressEveryMs = 50;

const QString NotReached = QStringLiteral("Not converted: Convert stopped at an earlier file");
const QString PutBack = QStringLiteral("Put back as it was before the last Convert");

// Tahoma where the machine has it, else the toolkit's own sans-serif.
QFont WindowFont()
{
    const QString tahoma = QStringLiteral("Tahoma");
    QFont font = QFontDatabase::hasFamily(tahoma)
        ? QFont(tahoma)
        : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(FontPixelHeight);
    return font;
}

// Rows of the same fixed height and no width of their own: a row is as wide
// as the list, so a long path is elided to fit instead of scrolling.
class FixedHeightRows : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return {0, ItemHeight};
    }
};

// A list that shows its focus when it is empty too, where there is no
// current row to show it on.
class FileList : public QListWidget
{
public:
    using QListWidget::QListWidget;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QListWidget::paintEvent(event);
        if (count() > 0 || !hasFocus())
            return;
        QStylePainter painter(viewport());
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = viewport()->rect().adjusted(1, 1, -1, -1);
        option.backgroundColor = palette().color(QPalette::Base);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
    }
};

// The busy pointer while it lives, also when a failure ends its scope.
class BusyCursor
{
public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

// The template files among dragged data: local, existing, not folders, with
// the extension the dialog asks for; in the drag's order.
QStringList DraggedTemplateFiles(const QMimeData *data)
{
    QStringList paths;
    if (data == nullptr || !data->hasUrls())
        return paths;
    for (const QUrl &url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        if (info.isFile() && info.suffix().compare(u"ptm", Qt::CaseInsensitive) == 0)
            paths.append(path);
    }
    return paths;
}

// Copy, never move: a file manager deletes the source of a move.
bool AcceptAsCopy(QDropEvent *event)
{
    if (DraggedTemplateFiles(event->mimeData()).isEmpty()
        || !(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

// Where a box of `size` goes so that it is centred over `window`, framed as
// the window is framed, and kept on the window's screen frame and all. Gives
// the inside's geometry, which setGeometry places the same way everywhere.
QRect CentredOver(const QWidget *window, QSize size)
{
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    QRect box = QRect(QPoint(), size).marginsAdded(frame);
    box.moveCenter(outer.center());
    const QRect screen = window->screen()->availableGeometry();
    box.moveLeft(std::max(screen.left(), std::min(box.left(), screen.right() + 1 - box.width())));
    box.moveTop(std::max(screen.top(), std::min(box.top(), screen.bottom() + 1 - box.height())));
    return box.marginsRemoved(frame);
}

// A message box centred over the window that owns it. Qt's own placement
// clamps the box's inside to the screen and leaves its frame off-screen when
// the window sits in a corner.
class CentredBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event); // gives the box its size
        if (const QWidget *owner = parentWidget())
            setGeometry(CentredOver(owner->window(), size()));
    }
};

void ShowMessage(QWidget *window, QMessageBox::Icon icon, const QString &message)
{
    CentredBox box(icon, ProgramTitle.toString(), message, QMessageBox::Ok, window);
    box.setTextFormat(Qt::PlainText); // a path is never taken for markup
    box.exec();
}

// The message of the failure being handled; call inside a catch block.
QString CurrentFailureMessage()
{
    try {
        throw;
    } catch (const FileError &error) {
        return QString::fromStdU16String(error.message());
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("The command ended with an unknown failure.");
    }
}

// A row's result: an icon, and the outcome after the full path in the
// tooltip and as the row's accessible description. No outcome: no result.
void ShowResult(QListWidgetItem *item, const QIcon &icon, const QString &outcome)
{
    item->setIcon(icon);
    item->setToolTip(outcome.isEmpty() ? item->text() : item->text() + u'\n' + outcome);
    item->setData(Qt::AccessibleDescriptionRole, outcome);
}

QString Describe(const ConversionSummary &summary, bool people)
{
    if (!summary.changed)
        return QStringLiteral("Already converted");
    return QStringLiteral("Converted as a %1 template: %2 %3 named, %4 removed, read as %5")
        .arg(people ? u"people" : u"movie", QString::number(summary.tagsNamed),
             summary.tagsNamed == 1 ? u"tag" : u"tags", QString::number(summary.tagsRemoved),
             QString::fromStdString(summary.encoding));
}

// The window is a plain QWidget, which Qt's accessibility presents as a
// client area ("filler" to screen readers); it is an application window.
QAccessibleInterface *WindowAccessible(const QString &className, QObject *object)
{
    if (className == u"TtplMain" && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    return nullptr;
}

} // namespace

void RunCommand(QWidget *window, const std::function<void()> &command)
{
    QString message;
    try {
        command();
        return;
    } catch (...) {
        message = CurrentFailureMessage();
    }
    // Shown after the exception is gone, so that the box's event loop runs
    // without it.
    ShowMessage(window, QMessageBox::Critical, message);
}

QStringList CommandLineFiles(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Converts movie-catalogue templates from field numbers to field names."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("files"),
                                 QStringLiteral("Template files to list in the window."),
                                 QStringLiteral("[FILE...]"));
    parser.process(arguments);
    QStringList files;
    for (const QString &file : parser.positionalArguments())
        files.append(QFileInfo(file).absoluteFilePath());
    return files;
}

TtplMain::TtplMain(QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint
                  | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      undo(std::make_unique<UndoStore>())
{
    static const bool accessible = (QAccessible::installFactory(WindowAccessible), true);
    Q_UNUSED(accessible);

    setObjectName(QStringLiteral("tplMain"));
    setWindowTitle(ProgramTitle.toString());
    setWindowIcon(QIcon(QStringLiteral(":/template-converter.svg")));
    setAccessibleDescription(QStringLiteral(
        "Converts movie-catalogue template files from field numbers to field names."));
    setFixedSize(ClientSize);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    setFont(WindowFont());
    // The focus shows from the start, not only once Tab has been pressed.
    setAttribute(Qt::WA_KeyboardFocusChange);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().topLeft());

    // Created in tab order, which the chain below states once more.
    SelBtn = new QPushButton(QStringLiteral("&Select files"), this);
    SelBtn->setGeometry(339, 31, 75, 25);
    GoBtn = new QPushButton(QStringLiteral("&Convert"), this);
    GoBtn->setGeometry(339, 62, 75, 25);
    FilesList = new FileList(this);
    FilesList->setGeometry(8, 31, 325, 129);
    ModeCheck = new QCheckBox(QStringLiteral("&People template"), this);
    ModeCheck->setGeometry(8, 8, 325, 17);
    ClearBtn = new QPushButton(QStringLiteral("C&lear"), this);
    ClearBtn->setGeometry(339, 135, 75, 25);
    SelBtn->setObjectName(QStringLiteral("SelBtn"));
    GoBtn->setObjectName(QStringLiteral("GoBtn"));
    FilesList->setObjectName(QStringLiteral("FilesList"));
    ModeCheck->setObjectName(QStringLiteral("ModeCheck"));
    ClearBtn->setObjectName(QStringLiteral("ClearBtn"));
    setTabOrder(SelBtn, GoBtn);
    setTabOrder(GoBtn, FilesList);
    setTabOrder(FilesList, ModeCheck);
    setTabOrder(ModeCheck, ClearBtn);
    // Return and Enter press the focused button, as in a dialog.
    for (QPushButton *button : {SelBtn, GoBtn, ClearBtn})
        button->setAutoDefault(true);

    FilesList->setAccessibleName(QStringLiteral("Template files"));
    FilesList->setAccessibleDescription(QStringLiteral(
        "The files that Convert converts, in this order; each row tells the result of the last "
        "Convert."));
    FilesList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FilesList->setUniformItemSizes(true);
    FilesList->setItemDelegate(new FixedHeightRows(FilesList));
    FilesList->setTextElideMode(Qt::ElideMiddle); // the file name stays in view
    FilesList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FilesList->setIconSize(QSize(ItemHeight - 2, ItemHeight - 2));
    FilesList->viewport()->setAcceptDrops(true);
    FilesList->viewport()->installEventFilter(this);

    RemoveAction = new QAction(QStringLiteral("&Remove"), FilesList);
    RemoveAction->setObjectName(QStringLiteral("RemoveAction"));
    RemoveAction->setShortcuts({QKeySequence::Delete, QKeySequence(Qt::Key_Backspace)});
    RemoveAction->setShortcutContext(Qt::WidgetShortcut);
    ClearAction = new QAction(QStringLiteral("C&lear"), FilesList);
    ClearAction->setObjectName(QStringLiteral("ClearAction"));
    auto *separator = new QAction(FilesList);
    separator->setSeparator(true);
    UndoAction = new QAction(QStringLiteral("&Undo last conversion"), FilesList);
    UndoAction->setObjectName(QStringLiteral("UndoAction"));
    UndoAction->setShortcut(QKeySequence::Undo); // anywhere in the window
    FilesList->addActions({RemoveAction, ClearAction, separator, UndoAction});
    FilesList->setContextMenuPolicy(Qt::ActionsContextMenu);

    OpenDialog = new QFileDialog(this, QStringLiteral("Select templates"), QString(),
                                 QStringLiteral("Template files (*.ptm)"));
    OpenDialog->setObjectName(QStringLiteral("OpenDialog"));
    OpenDialog->setFileMode(QFileDialog::ExistingFiles);
    OpenDialog->setDefaultSuffix(QStringLiteral("ptm"));
    // Qt's own dialog on every platform: the same settings and behaviour
    // everywhere, the offscreen platform included.
    OpenDialog->setOption(QFileDialog::DontUseNativeDialog);

    const auto run = [this](auto *sender, auto signal, void (TtplMain::*command)()) {
        connect(sender, signal, this,
                [this, command] { RunCommand(this, [this, command] { (this->*command)(); }); });
    };
    run(SelBtn, &QPushButton::clicked, &TtplMain::SelBtnClick);
    run(GoBtn, &QPushButton::clicked, &TtplMain::GoBtnClick);
    run(ClearBtn, &QPushButton::clicked, &TtplMain::ClearBtnClick);
    run(RemoveAction, &QAction::triggered, &TtplMain::RemoveSelected);
    run(ClearAction, &QAction::triggered, &TtplMain::ClearBtnClick);
    run(UndoAction, &QAction::triggered, &TtplMain::UndoLastConversion);

    connect(FilesList, &QListWidget::itemSelectionChanged, this, &TtplMain::UpdateActions);
    connect(FilesList->model(), &QAbstractItemModel::rowsInserted, this, &TtplMain::UpdateActions);
    connect(FilesList->model(), &QAbstractItemModel::rowsRemoved, this, &TtplMain::UpdateActions);
    connect(FilesList->model(), &QAbstractItemModel::modelReset, this, &TtplMain::UpdateActions);
    UpdateActions();
}

// The controls outlive this part of the window: none may call into it.
TtplMain::~TtplMain()
{
    FilesList->disconnect(this);
    FilesList->model()->disconnect(this);
    FilesList->viewport()->removeEventFilter(this);
}

void TtplMain::AddFiles(const QStringList &paths)
{
    for (const QString &path : paths) {
        auto *item = new QListWidgetItem(path, FilesList);
        ShowResult(item, {}, {});
    }
}

void TtplMain::SelBtnClick()
{
    if (OpenDialog->exec() != QDialog::Accepted)
        return;
    AddFiles(OpenDialog->selectedFiles());
}

// Lets the failure through: it ends the command at the file that failed,
// whose row shows it, and the rows after it show that they were not reached.
void TtplMain::GoBtnClick()
{
    const BusyCursor busy;
    const QScopedValueRollback<bool> blocked(converting, true);
    const auto done = qScopeGuard([this] {
        setWindowTitle(ProgramTitle.toString());
        UpdateActions();
    });
    undo->Clear();
    const bool people = ModeCheck->isChecked();
    const int count = FilesList->count();
    for (int i = 0; i < count; ++i)
        ShowResult(FilesList->item(i), {}, {});

    QStyle *style = this->style();
    const QIcon converted = style->standardIcon(QStyle::SP_DialogApplyButton);
    QElapsedTimer clock;
    clock.start();
    qint64 shown = 0;
    for (int i = 0; i < count; ++i) {
        // Repaints only: input waits until the batch ends.
        if (clock.elapsed() >= ProgressAfterMs && clock.elapsed() - shown >= ProgressEveryMs) {
            shown = clock.elapsed();
            setWindowTitle(QStringLiteral("Converting %1 of %2...").arg(i + 1).arg(count));
            FilesList->scrollToItem(FilesList->item(i));
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
        QListWidgetItem *item = FilesList->item(i);
        const QString path = item->text();
        try {
            const QString copy = undo->NewCopyPath();
            const ConversionOptions options{.people = people, .keepOldContentAs = ToPath(copy)};
            const ConversionSummary summary = ConvertTemplateFile(ToPath(path), options);
            if (summary.changed)
                undo->Record(path, copy, summary.result);
            ShowResult(item, converted, Describe(summary, people));
        } catch (...) {
            ShowResult(item, style->standardIcon(QStyle::SP_MessageBoxCritical),
                       CurrentFailureMessage());
            const QIcon skipped = style->standardIcon(QStyle::SP_MediaSkipForward);
            for (int j = i + 1; j < count; ++j)
                ShowResult(FilesList->item(j), skipped, NotReached);
            throw;
        }
    }
}

void TtplMain::ClearBtnClick()
{
    FilesList->clear();
}

void TtplMain::RemoveSelected()
{
    qDeleteAll(FilesList->selectedItems());
    // So that Delete pressed again goes on down the list.
    if (QListWidgetItem *current = FilesList->currentItem())
        current->setSelected(true);
}

void TtplMain::UndoLastConversion()
{
    UndoStore::Outcome outcome;
    {
        const BusyCursor busy;
        outcome = undo->Undo();
        UpdateActions();
    }
    const QSet<QString> restored(outcome.restored.begin(), outcome.restored.end());
    for (int i = 0; i < FilesList->count(); ++i) {
        QListWidgetItem *item = FilesList->item(i);
        if (restored.contains(item->text()))
            ShowResult(item, {}, PutBack);
    }
    QStringList notes;
    if (!outcome.changed.isEmpty())
        notes.append(QStringLiteral("These files were changed or removed after the conversion "
                                    "and were left as they are:\n")
                     + outcome.changed.join(u'\n'));
    if (!outcome.failures.isEmpty())
        notes.append(QStringLiteral("These files could not be put back:\n")
                     + outcome.failures.join(u'\n'));
    if (!notes.isEmpty())
        ShowMessage(this, QMessageBox::Warning, notes.join(QStringLiteral("\n\n")));
}

void TtplMain::UpdateActions()
{
    RemoveAction->setEnabled(!FilesList->selectedItems().isEmpty());
    ClearAction->setEnabled(FilesList->count() > 0);
    UndoAction->setEnabled(!undo->IsEmpty());
}

void TtplMain::closeEvent(QCloseEvent *event)
{
    if (converting)
        event->ignore(); // the batch ends first
    else
        QWidget::closeEvent(event);
}

// Template files dropped onto the list are appended as if chosen in the
// dialog; none while a batch runs.
bool TtplMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != FilesList->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
        if (converting)
            event->ignore();
        else
            AcceptAsCopy(static_cast<QDropEvent *>(event));
        return true;
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        if (!converting && AcceptAsCopy(drop)) {
            const QStringList paths = DraggedTemplateFiles(drop->mimeData());
            RunCommand(this, [this, &paths] { AddFiles(paths); });
        }
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}
