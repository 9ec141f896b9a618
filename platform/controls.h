#pragma once
// The child controls of a top-level window (one of platform/window.h, usually
// built without a web view): push buttons, static texts, edit boxes (one line,
// or a multi-line log box) and report-mode list views, and the modal message
// box over the window (platform/dialogs.h). On Win32 each control is a CreateWindowExW child of
// class BUTTON, STATIC, EDIT or SysListView32 whose menu id is its ControlId;
// texts go through WM_SETTEXT, list rows and cells through LVM_INSERTITEMW,
// LVM_SETITEMTEXTW and LVM_DELETEALLITEMS, and the parent's window procedure
// turns WM_COMMAND (BN_CLICKED), WM_NOTIFY (LVN_ITEMACTIVATE) and WM_SIZE into
// ControlEvent values for the handler. Every call is made on the event-loop
// thread; the handler runs there too.
//
// A control made later lies over the earlier ones it overlaps.
//
// Like Window, the public methods check the thread and apply the desktop's
// failure hook under the method's own name ("add_button", "set_text", ...),
// then call the backend's *_impl.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/window.h"

namespace yat::platform {

// Unique among the controls of one window; never 0.
using ControlId = std::int32_t;

// In pixels of the parent's client area.
struct ControlRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const ControlRect&) const = default;
};

// The font of the controls (CreateFontW, then WM_SETFONT on each control).
struct ControlFont {
    std::string family;
    std::int32_t height = 0;  // 0: the default height
    std::int32_t weight = 0;  // 0: the default weight
    bool cleartype = true;
};

// How a button is drawn: the system's bevelled push button, or a label that
// takes clicks (no frame; its back colour, or, without one, that of the
// coloured control beneath it as a label shows; its text from the top left).
enum class ButtonLook { Push, Label };

struct EditStyle {
    bool multiline = false;          // ES_MULTILINE
    bool read_only = false;          // ES_READONLY
    bool vertical_scroll = false;    // WS_VSCROLL
    bool horizontal_scroll = false;  // WS_HSCROLL
    bool auto_scroll = false;        // ES_AUTOVSCROLL | ES_AUTOHSCROLL
    std::size_t text_limit = 0;      // EM_SETLIMITTEXT; 0 keeps the default
};

struct ListColumn {
    std::string title;
    std::int32_t width = 0;
};

struct ListStyle {
    bool header = true;                   // LVS_REPORT with column headers
    bool grid_lines = false;              // LVS_EX_GRIDLINES
    bool full_row_select = false;         // LVS_EX_FULLROWSELECT
    std::uint32_t background = 0xFFFFFF;  // COLORREF (red in the low byte)
};

struct ControlEvent {
    enum class Kind {
        Clicked,        // a button was pressed (`control`)
        ItemActivated,  // a list row was activated by a double-click (`control`, `item`)
        Resized,        // the window's client area is now `width` × `height`
    };
    Kind kind = Kind::Clicked;
    ControlId control = 0;
    std::int32_t item = -1;
    std::int32_t width = 0;
    std::int32_t height = 0;
};
using ControlHandler = std::function<void(const ControlEvent&)>;

class Controls {
public:
    virtual ~Controls() = default;
    Controls(const Controls&) = delete;
    Controls& operator=(const Controls&) = delete;

    const std::string& window_label() const { return label_; }

    // The font of every control made after this call.
    Status set_font(const ControlFont& font);
    Result<ControlId> add_button(const std::string& text, const ControlRect& rect, ButtonLook look = ButtonLook::Push);
    Result<ControlId> add_label(const std::string& text, const ControlRect& rect);
    Result<ControlId> add_edit(const std::string& text, const ControlRect& rect, const EditStyle& style);
    Result<ControlId> add_list_view(const ControlRect& rect, const ListStyle& style,
                                    const std::vector<ListColumn>& columns);

    // Any control.
    Status set_text(ControlId control, const std::string& text);
    Result<std::string> text(ControlId control);
    Status move(ControlId control, const ControlRect& rect);
    Status set_focus(ControlId control);
    // ShowWindow (SW_SHOW / SW_HIDE); a hidden control takes no clicks.
    Status set_visible(ControlId control, bool visible);
    // Background and text colours (COLORREF, red in the low byte) that the
    // parent answers WM_CTLCOLORSTATIC / WM_CTLCOLORBTN with; nothing keeps
    // the system's colour, except that a label without a back colour is
    // transparent: on an earlier control with a back colour whose box holds
    // it, it takes that colour.
    Status set_colours(ControlId control, std::optional<std::uint32_t> back, std::optional<std::uint32_t> text);
    // The window's own back colour under its controls (COLORREF): the parent
    // fills its client area with it (WM_ERASEBKGND).
    Status set_background(std::uint32_t colour);

    // Edit boxes: bring the last line into view (EM_SETSEL at the end, EM_SCROLLCARET).
    Status scroll_to_end(ControlId edit);

    // List views. Row and column indexes start at 0; `cells` of a new row
    // fill its columns from the first, missing ones stay empty.
    Status set_redraw(ControlId list, bool on);
    Status delete_all_rows(ControlId list);
    Status insert_row(ControlId list, std::size_t index, const std::vector<std::string>& cells);
    Status set_cell(ControlId list, std::size_t row, std::size_t column, const std::string& text);
    // The first selected row, if any (LVM_GETNEXTITEM with LVNI_SELECTED).
    Result<std::optional<std::size_t>> first_selected(ControlId list);

    // The receiver of the window's control notifications and size changes;
    // one handler per window, replaced by a later call.
    void set_handler(ControlHandler handler);

protected:
    Controls(std::string window_label, WindowHost host);
    Status enter(const std::string& operation) const;

    enum class Kind { Button, Label, Edit, ListView };
    // "button", "label", "edit", "list_view": in reports and errors.
    static const char* kind_name(Kind kind);
    virtual Status set_font_impl(const ControlFont& font) = 0;
    // `look`, `edit`, `list` and `columns` apply to the kinds that have them.
    virtual Result<ControlId> add_impl(Kind kind, const std::string& text, const ControlRect& rect, ButtonLook look,
                                       const EditStyle& edit, const ListStyle& list,
                                       const std::vector<ListColumn>& columns) = 0;
    virtual Status set_text_impl(ControlId control, const std::string& text) = 0;
    virtual Result<std::string> text_impl(ControlId control) = 0;
    virtual Status move_impl(ControlId control, const ControlRect& rect) = 0;
    virtual Status set_focus_impl(ControlId control) = 0;
    virtual Status scroll_to_end_impl(ControlId edit) = 0;
    virtual Status set_redraw_impl(ControlId list, bool on) = 0;
    virtual Status delete_all_rows_impl(ControlId list) = 0;
    virtual Status insert_row_impl(ControlId list, std::size_t index, const std::vector<std::string>& cells) = 0;
    virtual Status set_cell_impl(ControlId list, std::size_t row, std::size_t column, const std::string& text) = 0;
    virtual Result<std::optional<std::size_t>> first_selected_impl(ControlId list) = 0;
    virtual void set_handler_impl(ControlHandler handler) = 0;
    // Later calls; a backend without them keeps these defaults.
    virtual Status set_visible_impl(ControlId control, bool visible);
    virtual Status set_colours_impl(ControlId control, std::optional<std::uint32_t> back,
                                    std::optional<std::uint32_t> text);
    virtual Status set_background_impl(std::uint32_t colour);

private:
    std::string label_;
    WindowHost host_;
};

}  // namespace yat::platform
