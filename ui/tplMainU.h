#pragma once
// The program's one window: the file list, the movie or people choice and
// the commands over them.

#include <QStringList>
#include <QStringView>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QFileDialog;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class UndoStore;

// The program's title: the window's caption and the message boxes' caption.
inline constexpr QStringView ProgramTitle = u"Template converter";

// The application's top-level failure handler. Every command of the window
// runs through it: a failure that ends the command is shown in an error box
// over the window, and the window then goes on as before. No exception
// leaves it, so none crosses Qt's event loop.
void RunCommand(QWidget *window, const std::function<void()> &command);

// The files named on a command line (`template-converter [FILE...]`), as
// absolute paths in their order. Handles --help, which ends the program.
QStringList CommandLineFiles(const QStringList &arguments);

// A list of template files, the movie or people choice, and the Select
// files, Convert and Clear commands; every row shows the result of the last
// Convert, and that Convert can be undone.
class TtplMain : public QWidget
{
    Q_OBJECT

public:
    explicit TtplMain(QWidget *parent = nullptr);
    ~TtplMain() override;

    // Appends files to the list, in the given order, as chosen in the dialog.
    void AddFiles(const QStringList &paths);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // The commands. They let failures through; the buttons and actions run
    // them through RunCommand.
    void SelBtnClick();
    void GoBtnClick();
    void ClearBtnClick();
    void RemoveSelected();
    void UndoLastConversion();

    void UpdateActions();

    // The controls, owned by the window through Qt's parent-child tree.
    QPushButton *SelBtn;
    QPushButton *GoBtn;
    QListWidget *FilesList;
    QCheckBox *ModeCheck;
    QPushButton *ClearBtn;
    QFileDialog *OpenDialog;
    QAction *RemoveAction;
    QAction *ClearAction;
    QAction *UndoAction;

    std::unique_ptr<UndoStore> undo;
    bool converting = false;
};
