#pragma once
// The program's one window on Windows: the file list, the movie or people
// choice and the commands over them, a view of the shared Session in plain
// Win32 controls.

#include "session.h"

#include <windows.h>

#include <shellapi.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// A list of template files, the movie or people choice, and the Select
// files, Convert and Clear commands; every row shows the result of the last
// Convert, and conversions can be undone, one batch at a time.
class TtplMain : private SessionView
{
public:
    TtplMain();
    ~TtplMain() override;
    TtplMain(const TtplMain &) = delete;
    TtplMain &operator=(const TtplMain &) = delete;

    // Makes the window, hidden; false when the system refuses.
    bool Create(HINSTANCE instance);
    void Show(int how);
    // Appends files to the list, in the given order.
    void AddPaths(const std::vector<std::filesystem::path> &paths);
    // The keys of the window (Tab, mnemonics, Esc, Ctrl+Z) for a message of
    // the loop; true when it was one and is handled.
    bool TranslateKeys(MSG &message);
    HWND Handle() const { return window; }

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK ListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR id, DWORD_PTR self);
    LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnWindow(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnCommand(int id, int code);
    LRESULT OnNotify(NMHDR &header);
    LRESULT OnDraw(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleList(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT TakeHandedFiles(const COPYDATASTRUCT &data);

    // The commands. They let failures through; Run shows them in a box.
    void SelBtnClick();
    void GoBtnClick();
    void ClearBtnClick();
    void RemoveSelected();
    void ShowChangesOfSelected();
    void UndoLastConversion();
    // The window's failure handler: a failure that ends a command is shown
    // in an error box over the window, which then goes on as before.
    void Run(const std::function<void()> &command);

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

    void CreateControls();
    void ApplyDpi(UINT newDpi);
    int Scaled(int pixels) const;
    RECT Frame() const;
    void ShowRow(std::size_t index, const Row &row);
    void ShowTally();
    int VisibleRows() const;
    void DrawHint();
    void UpdateActions();
    void DrawRow(const DRAWITEMSTRUCT &item);
    void ShowContextMenu(LPARAM where);
    void DropFiles(HDROP drop);
    std::u16string TipText(int index) const;
    std::vector<std::size_t> SelectedRows() const;
    int ListCount() const;
    bool Checked() const;

    HWND window = nullptr;
    // The controls, children of the window, in tab order.
    HWND SelBtn = nullptr;
    HWND GoBtn = nullptr;
    HWND FilesList = nullptr;
    HWND ModeCheck = nullptr;
    HWND ClearBtn = nullptr;
    HWND Tip = nullptr; // the list's tooltip: the hovered row's path and outcome

    HWND lastFocus = nullptr; // given back when the window is active again
    HACCEL keys = nullptr;
    HICON smallIcon = nullptr, bigIcon = nullptr; // for the monitor's DPI
    HFONT font = nullptr;
    HFONT italic = nullptr; // the tally line's
    UINT dpi = USER_DEFAULT_SCREEN_DPI;
    int tipRow = -1; // the row the tooltip is about
    std::wstring tipText; // what the tooltip shows, kept while it shows it
    bool tallyShown = false; // the list's last line is the tally
    std::filesystem::path lastFolder; // of the last pick in the dialog, this session
    Session session;
};
