#include "tplMainU.h"

#include "template_conversion.h"

#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QUrl>

#include <exception>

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

// Gives every row of a list the same fixed height.
class FixedHeightRows : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), ItemHeight};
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

void ShowError(QWidget *window, const QString &message)
{
    QMessageBox box(QMessageBox::Critical, ProgramTitle.toString(), message, QMessageBox::Ok,
                    window);
    box.setTextFormat(Qt::PlainText); // a path is never taken for markup
    box.exec();
}

} // namespace

void RunCommand(QWidget *window, const std::function<void()> &command)
{
    QString message;
    try {
        command();
        return;
    } catch (const FileError &error) {
        message = error.message();
    } catch (const std::exception &error) {
        message = QString::fromUtf8(error.what());
    } catch (...) {
        message = QStringLiteral("The command ended with an unknown failure.");
    }
    // Shown after the exception is gone, so that the box's event loop runs
    // without it.
    ShowError(window, message);
}

TtplMain::TtplMain(QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint
                  | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("tplMain"));
    setWindowTitle(ProgramTitle.toString());
    setFixedSize(ClientSize);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    setFont(WindowFont());
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().topLeft());

    // Created in tab order, which the chain below states once more.
    SelBtn = new QPushButton(QStringLiteral("Select files"), this);
    SelBtn->setGeometry(339, 31, 75, 25);
    GoBtn = new QPushButton(QStringLiteral("Convert"), this);
    GoBtn->setGeometry(339, 62, 75, 25);
    FilesList = new QListWidget(this);
    FilesList->setGeometry(8, 31, 325, 129);
    ModeCheck = new QCheckBox(QStringLiteral("People template"), this);
    ModeCheck->setGeometry(8, 8, 325, 17);
    ClearBtn = new QPushButton(QStringLiteral("Clear"), this);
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

    FilesList->setSortingEnabled(false);
    FilesList->setSelectionMode(QAbstractItemView::SingleSelection);
    FilesList->setUniformItemSizes(true);
    FilesList->setItemDelegate(new FixedHeightRows(FilesList));
    FilesList->viewport()->setAcceptDrops(true);
    FilesList->viewport()->installEventFilter(this);
    ModeCheck->setChecked(false);

    OpenDialog = new QFileDialog(this, QStringLiteral("Select templates"), QString(),
                                 QStringLiteral("Template files (*.ptm)"));
    OpenDialog->setObjectName(QStringLiteral("OpenDialog"));
    OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog->setFileMode(QFileDialog::ExistingFiles);
    OpenDialog->setDefaultSuffix(QStringLiteral("ptm"));
    // Qt's own dialog on every platform: the same settings and behaviour
    // everywhere, the offscreen platform included.
    OpenDialog->setOption(QFileDialog::DontUseNativeDialog);

    const auto runOnClick = [this](QPushButton *button, void (TtplMain::*handler)()) {
        connect(button, &QPushButton::clicked, this,
                [this, handler] { RunCommand(this, [this, handler] { (this->*handler)(); }); });
    };
    runOnClick(SelBtn, &TtplMain::SelBtnClick);
    runOnClick(GoBtn, &TtplMain::GoBtnClick);
    runOnClick(ClearBtn, &TtplMain::ClearBtnClick);
}

void TtplMain::SelBtnClick()
{
    if (OpenDialog->exec() != QDialog::Accepted)
        return;
    FilesList->addItems(OpenDialog->selectedFiles());
}

// Catches nothing: a failure ends the command at the file that failed.
void TtplMain::GoBtnClick()
{
    const BusyCursor busy;
    const int count = FilesList->count();
    for (int i = 0; i < count; ++i)
        ConvertTemplateFile(FilesList->item(i)->text(), ModeCheck->isChecked());
}

void TtplMain::ClearBtnClick()
{
    FilesList->clear();
}

// Template files dropped onto the list are appended as if chosen in the dialog.
bool TtplMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != FilesList->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
        AcceptAsCopy(static_cast<QDropEvent *>(event));
        return true;
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        if (AcceptAsCopy(drop)) {
            const QStringList paths = DraggedTemplateFiles(drop->mimeData());
            RunCommand(this, [this, &paths] { FilesList->addItems(paths); });
        }
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}
