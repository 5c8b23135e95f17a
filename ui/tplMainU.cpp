// The main window: its layout, its commands, and the session's results shown.
#include "tplMainU.h"

#include "native_names.h"
#include "qt_paths.h"
#include "row_icons.h"
#include "template_files.h"
#include "window_layout.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#ifdef TPL_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#endif

#include <algorithm>
#include <exception>
#include <map>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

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
        return {0, RowHeight};
    }
};

// A list that, when empty, says what goes into it, and shows its focus
// too, where there is no current row to show it on.
class FileList : public QListWidget
{
public:
    using QListWidget::QListWidget;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QListWidget::paintEvent(event);
        if (count() > 0)
            return;
        QStylePainter painter(viewport());
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(viewport()->rect().adjusted(4, 4, -4, -4),
                         Qt::AlignCenter | Qt::TextWordWrap,
                         QString::fromStdU16String(std::u16string(EmptyListHint)));
        if (!hasFocus())
            return;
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

// A box or dialog centred over the window that owns it. Qt's own placement
// clamps the box's inside to the screen and leaves its frame off-screen when
// the window sits in a corner.
template <class Box> class Centred : public Box
{
public:
    using Box::Box;

protected:
    void showEvent(QShowEvent *event) override
    {
        Box::showEvent(event); // gives the box its size
        if (const QWidget *owner = this->parentWidget())
            this->setGeometry(CentredOver(owner->window(), this->size()));
    }
};
using CentredBox = Centred<QMessageBox>;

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

void DrawRowIcon(QPainter &painter, RowState state)
{
    const RowIconShape &shape = ShapeOf(state);
    QPainterPath path;
    for (const std::vector<IconPoint> &stroke : shape.strokes) {
        path.moveTo(stroke.front().x, stroke.front().y);
        for (const IconPoint point : stroke)
            path.lineTo(point.x, point.y);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(shape.red, shape.green, shape.blue), RowIconPenWidth, Qt::SolidLine,
                        Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
}

QString Text(std::u16string_view text)
{
    return QString::fromStdU16String(std::u16string(text));
}

QWidget *MakeControl(const ControlSpec &spec, QWidget *window)
{
    QWidget *control = nullptr;
    switch (spec.kind) {
    case ControlKind::PushButton: {
        auto *button = new QPushButton(Text(spec.caption), window);
        button->setAutoDefault(true); // Return and Enter press the focused button, as in a dialog
        control = button;
        break;
    }
    case ControlKind::CheckBox:
        control = new QCheckBox(Text(spec.caption), window);
        break;
    case ControlKind::ListBox:
        control = new FileList(window);
        control->setAccessibleName(Text(spec.caption));
        break;
    }
    control->setObjectName(Text(spec.name));
    control->setGeometry(spec.place.x, spec.place.y, spec.place.width, spec.place.height);
    return control;
}

QString ActionName(ListCommand command)
{
    switch (command) {
    case ListCommand::Remove:
        return QStringLiteral("RemoveAction");
    case ListCommand::RemoveFinished:
        return QStringLiteral("RemoveFinishedAction");
    case ListCommand::Clear:
        return QStringLiteral("ClearAction");
    case ListCommand::ShowChanges:
        return QStringLiteral("ShowChangesAction");
    case ListCommand::Undo:
        break;
    }
    return QStringLiteral("UndoAction");
}

} // namespace

QIcon RowIcon(RowState state)
{
    if (ShapeOf(state).strokes.empty())
        return {};
    QIcon icon;
    for (const int size : {16, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.scale(size / double(RowIconGrid), size / double(RowIconGrid));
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
    SetUpWindow();
    CreateControls();
    CreateActions();
    OpenDialog = NewOpenDialog(this, QString());
    ConnectCommands();
    StateChanged();
}

void TtplMain::SetUpWindow()
{
    static const bool accessible = (QAccessible::installFactory(WindowAccessible), true);
    Q_UNUSED(accessible);
    setObjectName(QStringLiteral("tplMain"));
    for (const RowState state : AllRowStates)
        icons.push_back(RowIcon(state));
    setWindowIcon(QIcon(QStringLiteral(":/template-converter.svg")));
    setAccessibleDescription(QStringLiteral(
        "Converts movie-catalogue template files from field numbers to field names."));
    setFixedSize(ClientWidth, ClientHeight);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    setFont(WindowFont());
    // The focus shows from the start, not only once Tab has been pressed.
    setAttribute(Qt::WA_KeyboardFocusChange);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().topLeft());
}

// Made in tab order, from the table both windows share.
void TtplMain::CreateControls()
{
    std::map<ControlId, QWidget *> made;
    QWidget *previous = nullptr;
    for (const ControlSpec &spec : WindowControls) {
        QWidget *control = MakeControl(spec, this);
        if (previous != nullptr)
            setTabOrder(previous, control);
        previous = made[spec.id] = control;
    }
    SelBtn = static_cast<QPushButton *>(made[SelBtnId]);
    GoBtn = static_cast<QPushButton *>(made[GoBtnId]);
    FilesList = static_cast<QListWidget *>(made[FilesListId]);
    ModeCheck = static_cast<QCheckBox *>(made[ModeCheckId]);
    ClearBtn = static_cast<QPushButton *>(made[ClearBtnId]);

    FilesList->setAccessibleDescription(QStringLiteral(
        "The files that Convert converts, in this order; each row tells the result of the last "
        "Convert."));
    FilesList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FilesList->setUniformItemSizes(true);
    FilesList->setItemDelegate(new FixedHeightRows(FilesList));
    FilesList->setTextElideMode(Qt::ElideMiddle); // the file name stays in view
    FilesList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FilesList->setIconSize(QSize(RowIconSize, RowIconSize));
    FilesList->viewport()->setAcceptDrops(true);
    FilesList->viewport()->installEventFilter(this);
}

// The context menu's commands, as actions of the list so that their keys
// work there; Ctrl+Z and Esc work anywhere in the window.
void TtplMain::CreateActions()
{
    for (const ListMenuItem &item : session.listMenu(0)) {
        if (item.separatorBefore) {
            auto *separator = new QAction(FilesList);
            separator->setSeparator(true);
            FilesList->addAction(separator);
        }
        auto *action = new QAction(FilesList);
        action->setObjectName(ActionName(item.command));
        FilesList->addAction(action);
        listActions[item.command] = action;
    }
    listActions[ListCommand::Remove]->setShortcuts(
        {QKeySequence::Delete, QKeySequence(Qt::Key_Backspace)});
    listActions[ListCommand::Remove]->setShortcutContext(Qt::WidgetShortcut);
    FilesList->setContextMenuPolicy(Qt::CustomContextMenu);
    // On the window, so that Ctrl+Z with nothing to undo can say so.
    UndoKey = new QAction(this);
    UndoKey->setShortcut(QKeySequence::Undo);
    addAction(UndoKey);
    StopAction = new QAction(this);
    StopAction->setObjectName(QStringLiteral("StopAction"));
    StopAction->setShortcut(QKeySequence(Qt::Key_Escape));
    addAction(StopAction);
}

void TtplMain::ConnectCommands()
{
    const auto run = [this](auto *sender, auto signal, void (TtplMain::*command)()) {
        connect(sender, signal, this,
                [this, command] { RunCommand(this, [this, command] { (this->*command)(); }); });
    };
    run(SelBtn, &QPushButton::clicked, &TtplMain::SelBtnClick);
    run(GoBtn, &QPushButton::clicked, &TtplMain::GoBtnClick);
    run(ClearBtn, &QPushButton::clicked, &TtplMain::ClearBtnClick);
    run(listActions[ListCommand::ShowChanges], &QAction::triggered,
        &TtplMain::ShowChangesOfSelected);
    run(listActions[ListCommand::Remove], &QAction::triggered, &TtplMain::RemoveSelected);
    run(listActions[ListCommand::RemoveFinished], &QAction::triggered, &TtplMain::RemoveFinished);
    run(listActions[ListCommand::Clear], &QAction::triggered, &TtplMain::ClearBtnClick);
    run(listActions[ListCommand::Undo], &QAction::triggered, &TtplMain::UndoLastConversion);
    run(UndoKey, &QAction::triggered, &TtplMain::UndoLastConversion);
    connect(StopAction, &QAction::triggered, this, [this] { session.Stop(); });
    connect(FilesList, &QListWidget::itemSelectionChanged, this, &TtplMain::UpdateActions);
    connect(FilesList, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
        session.RefreshUndo();
        UpdateActions();
        QMenu::exec(FilesList->actions(), FilesList->viewport()->mapToGlobal(at), nullptr,
                    FilesList);
    });
}

// The controls outlive this part of the window: none may call into it.
TtplMain::~TtplMain()
{
    FilesList->disconnect(this);
    FilesList->viewport()->removeEventFilter(this);
}

bool TtplMain::AddPaths(const std::vector<fs::path> &paths)
{
    return session.Add(paths);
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
    session.convertOrStop(ModeCheck->isChecked());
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
    const std::optional<std::size_t> next
        = RowAfterRemoval(std::size_t(std::max(current, 0)), rows, session.Rows().size());
    if (QListWidgetItem *item = next ? FilesList->item(int(*next)) : nullptr) {
        FilesList->setCurrentItem(item);
        item->setSelected(true);
    }
}

void TtplMain::ShowChangesOfSelected()
{
    const QList<QListWidgetItem *> selected = FilesList->selectedItems();
    if (selected.size() == 1)
        session.ShowChanges(std::size_t(FilesList->row(selected.front())), ModeCheck->isChecked());
}

void TtplMain::RemoveFinished()
{
    session.RemoveFinished();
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
    tallyItem->setData(Qt::AccessibleDescriptionRole,
                       QStringLiteral("What the last Convert or Undo did"));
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
    GoBtn->setText(Text(session.goCaption()));
    UpdateActions();
}

void TtplMain::SelectRow(std::size_t row)
{
    if (QListWidgetItem *item = FilesList->item(int(row))) {
        FilesList->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
        FilesList->scrollToItem(item, QAbstractItemView::PositionAtCenter);
    }
}

bool TtplMain::Ask(const std::u16string &question, const std::u16string &yes)
{
    CentredBox box(QMessageBox::Question, Text(ProgramTitle), QString::fromStdU16String(question),
                   QMessageBox::Cancel, this);
    box.setTextFormat(Qt::PlainText);
    QPushButton *accept = box.addButton(QString::fromStdU16String(yes), QMessageBox::AcceptRole);
    box.setDefaultButton(accept);
    box.setEscapeButton(QMessageBox::Cancel);
    box.exec();
    return box.clickedButton() == accept;
}

bool TtplMain::Offer(const std::u16string &message, const std::u16string &action)
{
    CentredBox box(QMessageBox::Warning, Text(ProgramTitle), QString::fromStdU16String(message),
                   QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    QPushButton *offered
        = box.addButton(QString::fromStdU16String(action), QMessageBox::ActionRole);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
    return box.clickedButton() == offered;
}

// The file manager's own interface shows the files selected; where none
// answers, the folder opens as a desktop opens any folder.
void TtplMain::ShowInFolder(const std::vector<fs::path> &files)
{
    if (files.empty())
        return;
#ifdef TPL_DBUS
    QStringList items;
    for (const fs::path &file : files)
        items.append(QUrl::fromLocalFile(ToText(file)).toString());
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << items << QString();
    // A file manager that D-Bus starts for the call may take a moment.
    if (QDBusConnection::sessionBus().call(call, QDBus::Block, 5000).type()
        == QDBusMessage::ReplyMessage)
        return;
#endif
    QDesktopServices::openUrl(QUrl::fromLocalFile(ToText(files.front().parent_path())));
}

void TtplMain::ShowMessage(Box kind, const std::u16string &message)
{
    const QMessageBox::Icon icon = kind == Box::Failure ? QMessageBox::Critical
        : kind == Box::Warning                          ? QMessageBox::Warning
                                                        : QMessageBox::Information;
    ShowBox(this, icon, QString::fromStdU16String(message));
}

// A small read-only window: the changes as a table, what becomes of the
// line breaks and the encoding under it.
void TtplMain::ShowChanges(const fs::path &file, const ChangeList &changes)
{
    Centred<QDialog> dialog(this);
    dialog.setObjectName(QStringLiteral("ChangesDialog"));
    dialog.setWindowTitle(QStringLiteral("Changes: ") + ToText(file.filename()));
    auto *layout = new QVBoxLayout(&dialog);
    auto *path = new QLabel(ToText(file), &dialog);
    path->setTextFormat(Qt::PlainText);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(path);
    auto *table = new QTableWidget(int(changes.rows.size()), 3, &dialog);
    table->setObjectName(QStringLiteral("ChangesTable"));
    table->setHorizontalHeaderLabels(
        {QStringLiteral("Line"), QStringLiteral("Before"), QStringLiteral("After")});
    table->verticalHeader()->hide();
    table->verticalHeader()->setMinimumSectionSize(1);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setWordWrap(false);
    for (int row = 0; row < table->rowCount(); ++row) {
        const ChangeRow &change = changes.rows[std::size_t(row)];
        int column = 0;
        for (const std::u16string *text : {&change.line, &change.before, &change.after})
            table->setItem(row, column++, new QTableWidgetItem(QString::fromStdU16String(*text)));
        table->item(row, 0)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setHidden(changes.rows.empty());
    layout->addWidget(table);
    auto *note = new QLabel(QString::fromStdU16String(changes.note), &dialog);
    note->setObjectName(QStringLiteral("ChangesNote"));
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.resize(520, changes.rows.empty() ? dialog.sizeHint().height() : 320);
    dialog.exec();
}

void TtplMain::Post(std::function<void()> task)
{
    // Qt owns the call's slot object and deletes it once the call has run.
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks)
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void TtplMain::Close()
{
    close();
}

void TtplMain::UpdateActions()
{
    const bool idle = !session.Busy();
    SelBtn->setEnabled(idle);
    ClearBtn->setEnabled(idle);
    ModeCheck->setEnabled(idle);
    for (const ListMenuItem &item :
         session.listMenu(std::size_t(FilesList->selectedItems().size()))) {
        QAction *action = listActions[item.command];
        action->setText(Text(item.caption));
        action->setEnabled(item.enabled);
    }
    StopAction->setEnabled(!idle);
}

// Closing during a batch stops it; the window closes when the file under
// way is done.
void TtplMain::closeEvent(QCloseEvent *event)
{
    if (session.requestClose())
        return QWidget::closeEvent(event);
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
        if (!session.Busy() && AcceptAsCopy(drop))
            session.addDropped(DraggedPaths(drop->mimeData()));
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}
