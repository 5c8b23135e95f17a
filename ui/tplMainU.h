#pragma once

#include <QStringView>
#include <QWidget>

#include <functional>

class QCheckBox;
class QFileDialog;
class QListWidget;
class QPushButton;

// The program's title: the window's caption and the error box's caption.
inline constexpr QStringView ProgramTitle = u"Template converter";

// The application's top-level failure handler. Every command of the window
// runs through it: a failure that ends the command is shown in an error box
// over the window, and the window then goes on as before. No exception
// leaves it, so none crosses Qt's event loop.
void RunCommand(QWidget *window, const std::function<void()> &command);

// The one window of the program: a list of template files, the movie or
// people choice, and the Select files, Convert and Clear commands.
class TtplMain : public QWidget
{
    Q_OBJECT

public:
    explicit TtplMain(QWidget *parent = nullptr);

    // The controls, owned by the window through Qt's parent-child tree.
    QPushButton *SelBtn;
    QPushButton *GoBtn;
    QListWidget *FilesList;
    QCheckBox *ModeCheck;
    QPushButton *ClearBtn;
    QFileDialog *OpenDialog;

    // The commands. They let failures through; the buttons run them
    // through RunCommand.
    void SelBtnClick();
    void GoBtnClick();
    void ClearBtnClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
