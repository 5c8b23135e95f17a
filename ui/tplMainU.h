#pragma once
// The program's one window: the file list, the movie or people choice and
// the commands over them, a view of the shared Session.

#include "session.h"

#include <QIcon>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QFileDialog;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// The application's top-level failure handler. Every command of the window
// runs through it: a failure that ends the command is shown in an error box
// over the window, and the window then goes on as before. No exception
// leaves it, so none crosses Qt's event loop.
void RunCommand(QWidget *window, const std::function<void()> &command);

// The icon a row shows for its state; none for a row without a result.
QIcon RowIcon(RowState state);

// A list of template files, the movie or people choice, and the Select
// files, Convert and Clear commands; every row shows the result of the last
// Convert, and conversions can be undone, one batch at a time.
class TtplMain : public QWidget, private SessionView
{
    Q_OBJECT

public:
    explicit TtplMain(QWidget *parent = nullptr);
    ~TtplMain() override;

    // Appends files to the list, in the given order.
    bool AddPaths(const std::vector<std::filesystem::path> &paths); // false while busy
    // The same for texts such as the dialog gives.
    void AddFiles(const QStringList &paths);
    const Session &State() const { return session; }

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
    void RemoveFinished();
    void ShowChangesOfSelected();
    void UndoLastConversion();

    // SessionView: the session's changes, shown.
    void RowsChanged() override;
    void RowChanged(std::size_t row) override;
    void StateChanged() override;
    void SelectRow(std::size_t row) override;
    bool Ask(const std::u16string &question, const std::u16string &yes) override;
    void ShowMessage(Box kind, const std::u16string &message) override;
    void Post(std::function<void()> task) override;
    void Close() override;
    void ShowChanges(const std::filesystem::path &file, const ChangeList &changes) override;
    bool Offer(const std::u16string &message, const std::u16string &action) override;
    void ShowInFolder(const std::vector<std::filesystem::path> &files) override;

    void SetUpWindow();
    void CreateControls();
    void CreateActions();
    void ConnectCommands();
    void ShowRow(QListWidgetItem *item, const Row &row);
    void ShowTally();
    void UpdateActions();

    // The controls, owned by the window through Qt's parent-child tree.
    QPushButton *SelBtn;
    QPushButton *GoBtn;
    QListWidget *FilesList;
    QCheckBox *ModeCheck;
    QPushButton *ClearBtn;
    QFileDialog *OpenDialog;
    QMap<ListCommand, QAction *> listActions; // the context menu's
    QAction *UndoKey;
    QAction *StopAction;

    QListWidgetItem *tallyItem = nullptr; // the list's last line after a batch
    std::vector<QIcon> icons; // RowIcon's, by RowState, drawn once
    Session session;
    QString lastFolder; // of the last pick in the dialog, this session
};
