// The main window: its layout, its commands, and the session's results shown.
#include "tplMainU.h"

#include "native_names.h"
#include "qt_paths.h"
#include "template_files.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

// The window's layout, in pixels at 96 dots per inch; Qt takes them as
// device-independent pixels and scales them for other screens.
constexpr QSize ClientSize{428, 168};
constexpr int ItemHeight = 13;
constexpr int FontPixelHeight = 11; // Tahoma 8 point at 96 dots per inch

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

// A dropped URL's path as the system's bytes: QUrl::toLocalFile decodes the
// percent-encoded bytes as UTF-8 and loses those that are not.
fs::path DroppedPath(const QUrl &url)
{
    const QByteArray bytes
        = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    return PathFromText(
        FileNameFromNative(std::string_view(bytes.constData(), std::size_t(bytes.size()))));
}

// The paths among dragged data that a window takes, in the drag's order.
std::vector<fs::path> DraggedPaths(const QMimeData *data)
{
    std::vector<fs::path> dropped;
    if (data != nullptr && data->hasUrls()) {
        for (const QUrl &url : data->urls()) {
            const fs::path path = DroppedPath(url);
            if (url.isLocalFile() && IsDroppable(path))
                dropped.push_back(path);
        }
    }
    return dropped;
}

// Whether the drag holds a local template or folder: cheap, as it is asked
// at every move of the pointer.
bool HoldsTemplates(const QMimeData *data)
{
    if (data == nullptr || !data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl &url) {
        return url.isLocalFile() && IsDroppable(DroppedPath(url));
    });
}

// Copy, never move: a file manager deletes the source of a move.
bool AcceptAsCopy(QDropEvent *event)
{
    if (!HoldsTemplates(event->mimeData()) || !(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

// The dialog's names are text that Qt decoded from the system's bytes; a
// name that was not valid text comes back with U+FFFD in it. Such a name is
// taken only when exactly one name in its folder reads so: otherwise it
// might open another file.
fs::path ChosenPath(const QString &chosen)
{
    if (!chosen.contains(QChar::ReplacementCharacter))
        return ToPath(chosen);
    const QFileInfo info(chosen);
    const fs::path folder = ToPath(info.absolutePath());
    std::vector<fs::path> matches;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (QString::fromUtf8(name.data(), qsizetype(name.size())) == info.fileName())
            matches.push_back(entry->path());
    }
    if (matches.size() != 1)
        throw std::runtime_error(
            "The name of \"" + chosen.toStdString()
            + "\" is not valid text, and the dialog cannot tell it from another name. Name it "
              "on the command line or drop it onto the list instead.");
    return matches.front();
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

void ShowBox(QWidget *window, QMessageBox::Icon icon, const QString &message)
{
    CentredBox box(icon, QString::fromStdU16String(std::u16string(ProgramTitle)), message,
                   QMessageBox::Ok, window);
    box.setTextFormat(Qt::PlainText); // a path is never taken for markup
    box.exec();
}

QFileDialog *NewOpenDialog(QWidget *window, const QString &folder)
{
    auto *dialog = new QFileDialog(window, QStringLiteral("Select templates"), folder,
                                   QStringLiteral("Template files (*.ptm)"));
    dialog->setObjectName(QStringLiteral("OpenDialog"));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setDefaultSuffix(QStringLiteral("ptm"));
    // Qt's own dialog on every platform: the same settings and behaviour
    // everywhere, the offscreen platform included.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    return dialog;
}

// The window is a plain QWidget, which Qt's accessibility presents as a
// client area ("filler" to screen readers); it is an application window.
QAccessibleInterface *WindowAccessible(const QString &className, QObject *object)
{
    if (className == u"TtplMain" && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    return nullptr;
}

// Drawn here rather than taken from the style: the style's icons are black
// on some themes and vanish on a dark palette, and "already converted"
// needs one of its own. Mid-tone colours show on light and dark lists alike.
void DrawRowIcon(QPainter &painter, RowState state)
{
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::black, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const auto stroke = [&](const QColor &colour, const QPainterPath &path) {
        pen.setColor(colour);
        painter.setPen(pen);
        painter.drawPath(path);
    };
    QPainterPath path;
    switch (state) {
    case RowState::Listed:
        return;
    case RowState::Converted: // a tick
        path.moveTo(2, 8.5);
        path.lineTo(5.5, 12);
        path.lineTo(14, 3.5);
        stroke(QColor(0x2e, 0x8b, 0x3e), path);
        return;
    case RowState::AlreadyConverted: // an equals sign: nothing had to change
        path.moveTo(3, 5.5);
        path.lineTo(13, 5.5);
        path.moveTo(3, 10.5);
        path.lineTo(13, 10.5);
        stroke(QColor(0x3b, 0x78, 0xd8), path);
        return;
    case RowState::Failed: // a cross
        path.moveTo(3.5, 3.5);
        path.lineTo(12.5, 12.5);
        path.moveTo(12.5, 3.5);
        path.lineTo(3.5, 12.5);
        stroke(QColor(0xd3, 0x2f, 0x2f), path);
        return;
    case RowState::NotReached: // an arrow past the row
        path.moveTo(2.5, 8);
        path.lineTo(13, 8);
        path.moveTo(9, 4);
        path.lineTo(13, 8);
        path.lineTo(9, 12);
        stroke(QColor(0xc7, 0x78, 0x00), path);
        return;
    case RowState::PutBack: // a turn back
        path.moveTo(5.5, 2.5);
        path.lineTo(2.5, 5.5);
        path.lineTo(5.5, 8.5);
        path.moveTo(2.5, 5.5);
        path.lineTo(9.5, 5.5);
        path.arcTo(6.5, 5.5, 7, 7, 90, -180);
        path.lineTo(5, 12.5);
        stroke(QColor(0x8e, 0x5b, 0xd6), path);
        return;
    }
}

} // namespace

QIcon RowIcon(RowState state)
{
    if (state == RowState::Listed)
        return {};
    QIcon icon;
    for (const int size : {16, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.scale(size / 16.0, size / 16.0);
        DrawRowIcon(painter, state);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void RunCommand(QWidget *window, const std::function<void()> &command)
{
    QString message;
    try {
        command();
        return;
    } catch (...) {
        message = QString::fromStdU16String(CurrentFailureMessage());
    }
    // Shown after the exception is gone, so that the box's event loop runs
    // without it.
    ShowBox(window, QMessageBox::Critical, message);
}

TtplMain::TtplMain(QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint
                  | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      session(*this)
{
    static const bool accessible = (QAccessible::installFactory(WindowAccessible), true);
    Q_UNUSED(accessible);

    setObjectName(QStringLiteral("tplMain"));
    for (const RowState state : {RowState::Listed, RowState::Converted, RowState::AlreadyConverted,
                                 RowState::Failed, RowState::NotReached, RowState::PutBack})
        icons.push_back(RowIcon(state));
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
    // Its shortcut lives on the window (below), so that Ctrl+Z with nothing
    // to undo can say so; the menu shows it after a tab.
    UndoAction
        = new QAction(QStringLiteral("&Undo last conversion\t")
                          + QKeySequence(QKeySequence::Undo).toString(QKeySequence::NativeText),
                      FilesList);
    UndoAction->setObjectName(QStringLiteral("UndoAction"));
    FilesList->addActions({RemoveAction, ClearAction, separator, UndoAction});
    FilesList->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto *undoKey = new QAction(this);
    undoKey->setShortcut(QKeySequence::Undo);
    addAction(undoKey);
    StopAction = new QAction(this);
    StopAction->setObjectName(QStringLiteral("StopAction"));
    StopAction->setShortcut(QKeySequence(Qt::Key_Escape));
    addAction(StopAction);

    OpenDialog = NewOpenDialog(this, QString());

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
    run(undoKey, &QAction::triggered, &TtplMain::UndoLastConversion);
    connect(StopAction, &QAction::triggered, this, [this] { session.Stop(); });

    connect(FilesList, &QListWidget::itemSelectionChanged, this, &TtplMain::UpdateActions);
    StateChanged();
}

// The controls outlive this part of the window: none may call into it.
TtplMain::~TtplMain()
{
    FilesList->disconnect(this);
    FilesList->viewport()->removeEventFilter(this);
}

void TtplMain::AddPaths(const std::vector<fs::path> &paths)
{
    session.Add(paths);
}

void TtplMain::AddFiles(const QStringList &paths)
{
    std::vector<fs::path> chosen;
    for (const QString &path : paths)
        chosen.push_back(ChosenPath(path));
    AddPaths(chosen);
}

void TtplMain::SelBtnClick()
{
    // A fresh dialog each time, opening where the last pick was made: Qt's
    // keeps the last choice in its name box, which Return would add again.
    delete OpenDialog;
    OpenDialog = NewOpenDialog(this, lastFolder);
    if (OpenDialog->exec() != QDialog::Accepted)
        return;
    const QStringList chosen = OpenDialog->selectedFiles();
    if (!chosen.isEmpty())
        lastFolder = QFileInfo(chosen.first()).absolutePath();
    AddFiles(chosen);
}

// Starts the batch, or while one runs, stops it after the file under way.
// The batch's failure comes back as a box when it ends (ShowMessage).
void TtplMain::GoBtnClick()
{
    if (session.Busy())
        session.Stop();
    else
        session.Convert(ModeCheck->isChecked());
}

void TtplMain::ClearBtnClick()
{
    session.Clear();
}

void TtplMain::RemoveSelected()
{
    std::vector<std::size_t> rows;
    for (const QListWidgetItem *item : FilesList->selectedItems())
        rows.push_back(std::size_t(FilesList->row(item)));
    const int current = FilesList->currentRow();
    if (!session.Remove(rows))
        return;
    FilesList->clearSelection();
    // So that Delete pressed again goes on down the list.
    const int below = current
        - int(std::count_if(rows.begin(), rows.end(),
                            [current](std::size_t row) { return int(row) < current; }));
    if (QListWidgetItem *next = FilesList->item(std::min(below, FilesList->count() - 1))) {
        FilesList->setCurrentItem(next);
        next->setSelected(true);
    }
}

void TtplMain::UndoLastConversion()
{
    session.Undo();
}

void TtplMain::ShowRow(QListWidgetItem *item, const Row &row)
{
    const QString path = ToText(row.path);
    const QString outcome = QString::fromStdU16String(row.outcome);
    if (item->text() != path) // a new text lays the list out again
        item->setText(path);
    item->setIcon(icons[std::size_t(row.state)]);
    // Plain text made into markup: a name that holds tags shows them as
    // they are, and a tooltip is never taken for rich text by guess.
    item->setToolTip(Qt::convertFromPlainText(outcome.isEmpty() ? path : path + u'\n' + outcome,
                                              Qt::WhiteSpacePre));
    item->setData(Qt::AccessibleDescriptionRole, outcome);
}

void TtplMain::RowsChanged()
{
    const std::vector<Row> &rows = session.Rows();
    FilesList->setUpdatesEnabled(false);
    delete std::exchange(tallyItem, nullptr);
    while (FilesList->count() > int(rows.size()))
        delete FilesList->takeItem(FilesList->count() - 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        QListWidgetItem *item = FilesList->item(int(i));
        ShowRow(item ? item : new QListWidgetItem(FilesList), rows[i]);
    }
    ShowTally();
    FilesList->setUpdatesEnabled(true);
    UpdateActions();
}

// After a batch, a last line that is no file: what the batch did.
void TtplMain::ShowTally()
{
    const std::optional<Tally> &tally = session.LastTally();
    if (!tally) {
        delete std::exchange(tallyItem, nullptr);
        return;
    }
    if (!tallyItem) {
        tallyItem = new QListWidgetItem(FilesList);
        tallyItem->setFlags(Qt::NoItemFlags); // not a file: not to be selected or removed
        QFont italic = FilesList->font();
        italic.setItalic(true);
        tallyItem->setFont(italic);
    }
    tallyItem->setText(QString::fromStdU16String(TallyText(*tally)));
    tallyItem->setData(Qt::AccessibleDescriptionRole, QStringLiteral("What the last Convert did"));
}

void TtplMain::RowChanged(std::size_t row)
{
    if (QListWidgetItem *item = FilesList->item(int(row))) {
        ShowRow(item, session.Rows()[row]);
        if (session.Busy())
            FilesList->scrollToItem(item);
    }
}

void TtplMain::StateChanged()
{
    setWindowTitle(QString::fromStdU16String(session.Caption()));
    ShowTally();
    GoBtn->setText(session.Busy() ? QStringLiteral("&Stop") : QStringLiteral("&Convert"));
    UpdateActions();
    if (!session.Busy()) {
        QGuiApplication::restoreOverrideCursor();
        if (closeWhenDone)
            close();
    }
}

void TtplMain::ShowMessage(Box kind, const std::u16string &message)
{
    const QMessageBox::Icon icon = kind == Box::Failure ? QMessageBox::Critical
        : kind == Box::Warning                          ? QMessageBox::Warning
                                                        : QMessageBox::Information;
    ShowBox(this, icon, QString::fromStdU16String(message));
}

void TtplMain::Post(std::function<void()> task)
{
    // Qt owns the call's slot object and deletes it once the call has run.
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks)
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void TtplMain::UpdateActions()
{
    const bool idle = !session.Busy();
    SelBtn->setEnabled(idle);
    ClearBtn->setEnabled(idle);
    ModeCheck->setEnabled(idle);
    RemoveAction->setEnabled(idle && !FilesList->selectedItems().isEmpty());
    ClearAction->setEnabled(idle && !session.Rows().empty());
    UndoAction->setEnabled(session.CanUndo());
    StopAction->setEnabled(!idle);
}

// Closing during a batch stops it; the window closes when the file under
// way is done.
void TtplMain::closeEvent(QCloseEvent *event)
{
    if (!session.Busy())
        return QWidget::closeEvent(event);
    closeWhenDone = true;
    session.Stop();
    event->ignore();
}

// Templates dropped onto the list are appended as if chosen in the dialog;
// none while a batch runs.
bool TtplMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != FilesList->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
        if (session.Busy())
            event->ignore();
        else
            AcceptAsCopy(static_cast<QDropEvent *>(event));
        return true;
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        if (!session.Busy() && AcceptAsCopy(drop)) {
            const std::vector<fs::path> dropped = DraggedPaths(drop->mimeData());
            RunCommand(this, [this, &dropped] {
                const DroppedTemplates found = FindDroppedTemplates(dropped);
                AddPaths(found.files);
                if (!found.failures.empty())
                    throw std::runtime_error(NativeFileName(found.failures));
            });
        }
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}
