/*
 * Creates and drives native child controls (buttons, labels, edits and list views) inside one
 * parent window. add_impl makes a window and records it under a new id, and later calls look it up
 * through find or list_view, which turn a missing window, an unknown id or a wrong kind into an
 * error. Messages of the parent come in through on_message, which passes clicks, item activations
 * and size changes to the handler and answers the painting messages. Colours set on a control are
 * stored with a brush that colour, draw_button and beneath use when the control is painted. After
 * window_gone, lookups fail and messages are left unhandled.
 */
#include "platform/win32/win32_controls.h"

#include <commctrl.h>

#include <iterator>

#include "platform/win32/win32_text.h"

namespace yat::platform::win32 {
namespace {

// Multi-line EDIT controls break lines only at "\r\n".
std::string with_crlf(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '\r' is added only where one is not already there, so "a\nb" becomes "a\r\nb" while
        // "a\r\nb" stays as it is. The check for index 0 keeps the look-back inside the text.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

std::string without_crlf(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a '\r' directly before '\n' is dropped, and a lone one is kept. Text that went in
        // with "\r\n" therefore reads back with "\n".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

std::string window_text(HWND hwnd) {
    // The reported length leaves out the terminating null, hence the extra character. It may also
    // be larger than the real text, so the string is then cut to the count that was actually
    // copied.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return narrow(text);
}

Status set_list_text(HWND list, std::size_t row, std::size_t column, const std::string& text) {
    // The item takes a pointer to writable characters, so the text needs a named, non-const string
    // that lives until SendMessageW returns.
    std::wstring wide = widen(text);
    LVITEMW item{};
    item.iSubItem = static_cast<int>(column);
    item.pszText = wide.data();
    if (!SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item)))
        return make_error("the cell could not be set");
    return ok_status();
}

void init_list_views() {
    // The static initialiser runs on the first call only, so adding more list views does not
    // register the classes again.
    static const bool done = [] {
        INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_LISTVIEW_CLASSES};
        return InitCommonControlsEx(&init) != FALSE;
    }();
    (void)done;
}

}  // namespace

Win32Controls::Win32Controls(std::string label, WindowHost host, HWND parent)
    : Controls(std::move(label), std::move(host)), parent_(parent) {}

Win32Controls::~Win32Controls() {
    // The children go with the parent window, before this object (the window
    // holds it); the fonts and brushes they used are freed here.
    for (auto& [id, c] : controls_)
        if (c.brush) DeleteObject(c.brush);
    // Deleting the fonts last is what lets controls keep using an older font after set_font_impl
    // has switched to another.
    for (HFONT f : fonts_) DeleteObject(f);
    if (background_) DeleteObject(background_);
}

void Win32Controls::window_gone() {
    // A null parent is the mark that find, add_impl, set_background_impl and on_message test.
    // Dropping the handler also releases whatever it captured, and deliver then does nothing.
    parent_ = nullptr;
    handler_ = nullptr;
}

// Looks up a control for the other methods. Passing a kind also demands that kind, which keeps
// edit or list messages from being sent to a window of another class; nullopt accepts any control.
Result<Win32Controls::Control*> Win32Controls::find(ControlId id, std::optional<Kind> kind) {
    if (!parent_) return make_error("the window no longer exists");
    auto it = controls_.find(id);
    if (it == controls_.end()) return make_error("no control " + std::to_string(id));
    if (kind && it->second.kind != *kind)
        return make_error("control " + std::to_string(id) + " is not a " + kind_name(*kind));
    return &it->second;
}

// Narrows find to list views. The column count is written only on success and only if the caller
// passes a pointer for it.
Result<HWND> Win32Controls::list_view(ControlId list, std::size_t* columns) {
    auto c = find(list, Kind::ListView);
    if (!c) return c.failure();
    if (columns) *columns = (*c)->columns;
    return (*c)->hwnd;
}

Status Win32Controls::set_font_impl(const ControlFont& font) {
    // What is not asked for keeps the system's dialog font.
    LOGFONTW base{};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof base, &base);
    const std::wstring face = font.family.empty() ? std::wstring(base.lfFaceName) : widen(font.family);
    // A negative height asks for the height of the characters themselves, a positive one for the
    // whole line cell: 12 is passed as -12. The system font's height is passed on with the sign it
    // already has. Zero for height or weight means not asked for.
    HFONT made = CreateFontW(font.height ? -font.height : base.lfHeight, 0, 0, 0, font.weight ? font.weight : base.lfWeight,
                             FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             font.cleartype ? CLEARTYPE_QUALITY : DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face.c_str());
    if (!made) return make_error("the font could not be made");
    // Earlier fonts stay in the list because controls already made still draw with them. The new
    // one applies to controls added from now on.
    fonts_.push_back(made);
    font_ = made;
    return ok_status();
}

// Picks a window class and styles for the kind, creates the child window, then gives it its font
// and its limits or columns. The control is recorded last, so find does not know the id until the
// setup is done.
Result<ControlId> Win32Controls::add_impl(Kind kind, const std::string& text, const ControlRect& rect,
                                          ButtonLook look, const EditStyle& edit, const ListStyle& list,
                                          const std::vector<ListColumn>& columns) {
    if (!parent_) return make_error("the window no longer exists");
    const wchar_t* class_name = L"BUTTON";
    // Overlapping siblings (a label as a group's background) paint in their order.
    DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
    DWORD ex_style = 0;
    switch (kind) {
        case Kind::Button:
            // A label that takes clicks is drawn here (WM_DRAWITEM): a push
            // button's frame would take its few pixels and cut its text.
            style |= WS_TABSTOP | (look == ButtonLook::Label ? BS_OWNERDRAW : BS_PUSHBUTTON);
            break;
        case Kind::Label:
            class_name = L"STATIC";
            style |= SS_LEFT | SS_NOPREFIX;  // paths and names may hold '&'
            break;
        case Kind::Edit:
            class_name = L"EDIT";
            ex_style = WS_EX_CLIENTEDGE;
            style |= WS_TABSTOP;
            if (edit.multiline) style |= ES_MULTILINE;
            if (edit.read_only) style |= ES_READONLY;
            if (edit.vertical_scroll) style |= WS_VSCROLL;
            if (edit.horizontal_scroll) style |= WS_HSCROLL;
            if (edit.auto_scroll) style |= ES_AUTOVSCROLL | ES_AUTOHSCROLL;
            break;
        case Kind::ListView:
            init_list_views();
            class_name = WC_LISTVIEWW;
            ex_style = WS_EX_CLIENTEDGE;
            style |= WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS;
            if (!list.header) style |= LVS_NOCOLUMNHEADER;
            break;
    }
    // The id also becomes the child's window identifier, which is how WM_COMMAND, WM_NOTIFY and
    // WM_DRAWITEM lead back to the entry in controls_. It is used up only once the window exists,
    // so a failed creation leaves the number for the next control.
    const ControlId id = next_id_;
    const std::string shown = kind == Kind::Edit && edit.multiline ? with_crlf(text) : text;
    HWND hwnd = CreateWindowExW(ex_style, class_name, widen(shown).c_str(), style, rect.x, rect.y, rect.width, rect.height,
                                parent_, reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id)),
                                GetModuleHandleW(nullptr), nullptr);
    if (!hwnd) return os_error(GetLastError());
    ++next_id_;
    // Later controls lie over earlier ones (a label as a group's background first).
    SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Without WM_SETFONT the control would draw in the old system font, so the dialog font stands
    // in until set_font_impl has been called.
    HFONT font = font_ ? font_ : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    Control c;
    c.kind = kind;
    c.hwnd = hwnd;
    c.look = look;
    c.multiline = kind == Kind::Edit && edit.multiline;
    // A limit of 0 means none was asked for and leaves the control's own default. The limit
    // restrains what the user types and does not shorten the text given at creation.
    if (kind == Kind::Edit && edit.text_limit) SendMessageW(hwnd, EM_SETLIMITTEXT, edit.text_limit, 0);
    if (kind == Kind::ListView) {
        DWORD extended = 0;
        if (list.grid_lines) extended |= LVS_EX_GRIDLINES;
        if (list.full_row_select) extended |= LVS_EX_FULLROWSELECT;
        // The first argument is a mask of the styles to change. Passing the same value twice
        // switches on the chosen ones and leaves the others alone.
        SendMessageW(hwnd, LVM_SETEXTENDEDLISTVIEWSTYLE, extended, extended);
        // The area behind the rows and the background of the cell text are separate colours. Both
        // are set, or the cells would stand out as boxes.
        SendMessageW(hwnd, LVM_SETBKCOLOR, 0, list.background);
        SendMessageW(hwnd, LVM_SETTEXTBKCOLOR, 0, list.background);
        for (std::size_t i = 0; i < columns.size(); ++i) {
            std::wstring title = widen(columns[i].title);
            LVCOLUMNW column{};
            column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
            column.pszText = title.data();
            column.cx = columns[i].width;
            column.iSubItem = static_cast<int>(i);
            SendMessageW(hwnd, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
        }
        // The count is kept because insert_row_impl and set_cell_impl check their cells against
        // it.
        c.columns = columns.size();
    }
    controls_.emplace(id, c);
    return id;
}

Status Win32Controls::set_text_impl(ControlId control, const std::string& text) {
    auto c = find(control, std::nullopt);
    if (!c) return c.failure();
    // Only multi-line edits get their line ends converted. The flag was stored at creation, so
    // text_impl can undo the same conversion.
    const std::wstring wide = widen((*c)->multiline ? with_crlf(text) : text);
    if (!SendMessageW((*c)->hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str())))
        return make_error("the text could not be set (too long for the control?)");
    return ok_status();
}

Result<std::string> Win32Controls::text_impl(ControlId control) {
    auto c = find(control, std::nullopt);
    if (!c) return c.failure();
    std::string text = window_text((*c)->hwnd);
    return (*c)->multiline ? without_crlf(std::move(text)) : text;
}

Status Win32Controls::move_impl(ControlId control, const ControlRect& rect) {
    auto c = find(control, std::nullopt);
    if (!c) return c.failure();
    if (!MoveWindow((*c)->hwnd, rect.x, rect.y, rect.width, rect.height, TRUE)) return os_error(GetLastError());
    return ok_status();
}

Status Win32Controls::set_focus_impl(ControlId control) {
    auto c = find(control, std::nullopt);
    if (!c) return c.failure();
    SetFocus((*c)->hwnd);
    return ok_status();
}

Status Win32Controls::scroll_to_end_impl(ControlId edit) {
    auto c = find(edit, Kind::Edit);
    if (!c) return c.failure();
    const int end = GetWindowTextLengthW((*c)->hwnd);
    // Equal start and end put the caret behind the last character with nothing selected. Setting
    // the selection does not scroll by itself, so the next message brings the caret into view.
    SendMessageW((*c)->hwnd, EM_SETSEL, end, end);
    SendMessageW((*c)->hwnd, EM_SCROLLCARET, 0, 0);
    return ok_status();
}

Status Win32Controls::set_redraw_impl(ControlId list, bool on) {
    auto hwnd = list_view(list);
    if (!hwnd) return hwnd.failure();
    // Turning drawing off around many row changes avoids a repaint for each one. The caller must
    // turn it on again, or the list keeps showing its old contents.
    SendMessageW(*hwnd, WM_SETREDRAW, on, 0);
    if (on) InvalidateRect(*hwnd, nullptr, TRUE);  // what changed meanwhile shows now
    return ok_status();
}

Status Win32Controls::delete_all_rows_impl(ControlId list) {
    auto hwnd = list_view(list);
    if (!hwnd) return hwnd.failure();
    if (!SendMessageW(*hwnd, LVM_DELETEALLITEMS, 0, 0)) return make_error("the rows could not be deleted");
    return ok_status();
}

Status Win32Controls::insert_row_impl(ControlId list, std::size_t index, const std::vector<std::string>& cells) {
    std::size_t columns = 0;
    auto hwnd = list_view(list, &columns);
    if (!hwnd) return hwnd.failure();
    // An index equal to the row count is allowed and appends: with 3 rows, 0 to 3 are accepted and
    // 4 is refused.
    if (index > static_cast<std::size_t>(SendMessageW(*hwnd, LVM_GETITEMCOUNT, 0, 0)))
        return make_error("row index out of range");
    if (cells.size() > columns) return make_error("more cells than columns");
    // Inserting an item sets only its first column, so that cell goes in here and the others
    // follow by set_list_text. An empty cell list gives a blank row, and missing cells at the end
    // stay blank.
    std::wstring first = widen(cells.empty() ? std::string() : cells[0]);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = static_cast<int>(index);
    item.pszText = first.data();
    const LRESULT row = SendMessageW(*hwnd, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    if (row < 0) return make_error("the row could not be inserted");
    for (std::size_t i = 1; i < cells.size(); ++i) {
        // A failure here returns at once. The row stays in the list with the cells set so far.
        if (auto st = set_list_text(*hwnd, static_cast<std::size_t>(row), i, cells[i]); !st) return st;
    }
    return ok_status();
}

Status Win32Controls::set_cell_impl(ControlId list, std::size_t row, std::size_t column, const std::string& text) {
    std::size_t columns = 0;
    auto hwnd = list_view(list, &columns);
    if (!hwnd) return hwnd.failure();
    // Unlike in insert_row_impl, the row must already exist: with 3 rows and 2 columns the last
    // valid cell is row 2, column 1.
    if (row >= static_cast<std::size_t>(SendMessageW(*hwnd, LVM_GETITEMCOUNT, 0, 0)) || column >= columns)
        return make_error("cell out of range");
    return set_list_text(*hwnd, row, column, text);
}

Result<std::optional<std::size_t>> Win32Controls::first_selected_impl(ControlId list) {
    auto hwnd = list_view(list);
    if (!hwnd) return hwnd.failure();
    // Starting from -1 makes the search include row 0. No selection is a success holding an empty
    // value, which callers can tell apart from a failed lookup.
    const LRESULT row = SendMessageW(*hwnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
    if (row < 0) return std::optional<std::size_t>();
    return std::optional<std::size_t>(static_cast<std::size_t>(row));
}

void Win32Controls::set_handler_impl(ControlHandler handler) { handler_ = std::move(handler); }

Status Win32Controls::set_visible_impl(ControlId control, bool visible) {
    auto c = find(control, std::nullopt);
    if (!c) return c.failure();
    // Hiding also changes how others look and act: beneath skips a hidden control, and on_message
    // ignores clicks from a hidden button.
    ShowWindow((*c)->hwnd, visible ? SW_SHOW : SW_HIDE);
    return ok_status();
}

Status Win32Controls::set_background_impl(std::uint32_t colour) {
    if (!parent_) return make_error("the window no longer exists");
    // The new brush is made before the old one is deleted, so a failure keeps the previous
    // background. The invalidation then asks for an erase, which on_message answers with the new
    // brush.
    HBRUSH brush = CreateSolidBrush(colour);
    if (!brush) return make_error("the brush could not be made");
    if (background_) DeleteObject(background_);
    background_ = brush;
    InvalidateRect(parent_, nullptr, TRUE);
    return ok_status();
}

// Replaces both colours together: one that is not given returns to its default and does not keep
// its earlier value.
Status Win32Controls::set_colours_impl(ControlId control, std::optional<std::uint32_t> back,
                                       std::optional<std::uint32_t> text) {
    auto c = find(control, std::nullopt);
    if (!c) return c.failure();
    Control& made = **c;
    if (made.kind == Kind::ListView) {
        // A list view paints itself: it takes its colours directly.
        const COLORREF background = back ? *back : GetSysColor(COLOR_WINDOW);
        SendMessageW(made.hwnd, LVM_SETBKCOLOR, 0, background);
        SendMessageW(made.hwnd, LVM_SETTEXTBKCOLOR, 0, background);
        SendMessageW(made.hwnd, LVM_SETTEXTCOLOR, 0, text ? *text : GetSysColor(COLOR_WINDOWTEXT));
    }
    if (made.kind == Kind::Button) {
        // A push button paints its face itself, whatever the parent answers:
        // a coloured one is drawn here (WM_DRAWITEM).
        LONG_PTR style = GetWindowLongPtrW(made.hwnd, GWL_STYLE) & ~static_cast<LONG_PTR>(BS_TYPEMASK);
        // The button type is a number in the low style bits, not a set of flags, so the old type
        // was masked out before this one is put in. Clearing both colours turns a normal button
        // back into a push button, while a label-look button stays owner-drawn.
        style |= (back || text || made.look == ButtonLook::Label) ? BS_OWNERDRAW : BS_PUSHBUTTON;
        SetWindowLongPtrW(made.hwnd, GWL_STYLE, style);
    }
    HBRUSH brush = nullptr;
    // List views get no brush, so beneath never picks one as the coloured surface under a label.
    if (back && made.kind != Kind::ListView) {
        brush = CreateSolidBrush(*back);
        if (!brush) return make_error("the brush could not be made");
    }
    if (made.brush) DeleteObject(made.brush);
    // The brush and the back colour are replaced together. beneath tests only the brush, and
    // colour then reads the back colour without a check of its own.
    made.brush = brush;
    made.back = back;
    made.text = text;
    InvalidateRect(made.hwnd, nullptr, TRUE);
    return ok_status();
}

void Win32Controls::deliver(const ControlEvent& event) {
    if (!handler_) return;
    // The call runs on a copy, because assigning handler_ during the call would otherwise destroy
    // the function that is still running.
    ControlHandler handler = handler_;  // the handler may replace itself
    handler(event);
}

// Finds the nearest coloured, visible control that lies under the given one and encloses it
// completely; partial overlap does not count. The id must be in controls_, as at throws otherwise.
const Win32Controls::Control* Win32Controls::beneath(ControlId id) const {
    RECT mine{};
    GetWindowRect(controls_.at(id).hwnd, &mine);
    // A reverse iterator made from an entry starts at the one before it, so for id 3 the order is
    // 2, then 1. Later controls are placed on top, which makes the first match the uppermost one.
    for (auto it = std::make_reverse_iterator(controls_.find(id)); it != controls_.rend(); ++it) {
        const Control& c = it->second;
        if (!c.brush || !IsWindowVisible(c.hwnd)) continue;
        RECT r{};
        GetWindowRect(c.hwnd, &r);
        if (r.left <= mine.left && r.top <= mine.top && r.right >= mine.right && r.bottom >= mine.bottom) return &c;
    }
    return nullptr;
}

// Chooses the brush and context colours for a control about to paint. An empty result means there
// is nothing to override, and on_message then returns the system's own answer.
std::optional<LRESULT> Win32Controls::colour(HDC dc, HWND child, LRESULT system) {
    for (auto& [id, c] : controls_) {
        if (c.hwnd != child) continue;
        if (c.text) SetTextColor(dc, *c.text);
        if (c.back) {
            // The brush fills the control's area, while this colour fills the cells behind the
            // characters. They have to match, or the text would sit on strips of another colour.
            SetBkColor(dc, *c.back);
            return reinterpret_cast<LRESULT>(c.brush);
        }
        // A label without a colour of its own is transparent: it shows the
        // coloured control it lies on.
        if (c.kind == Kind::Label) {
            if (const Control* under = beneath(id)) {
                SetBkColor(dc, *under->back);
                return reinterpret_cast<LRESULT>(under->brush);
            }
        }
        return c.text ? std::optional<LRESULT>(system) : std::nullopt;
    }
    return std::nullopt;
}

bool Win32Controls::draw_button(const DRAWITEMSTRUCT& item) {
    auto it = controls_.find(static_cast<ControlId>(item.CtlID));
    // The id alone is not enough: the window handle must match too, so that an owner-drawn item
    // belonging to someone else is left unhandled.
    if (it == controls_.end() || it->second.hwnd != item.hwndItem || item.CtlType != ODT_BUTTON) return false;
    const Control& c = it->second;
    HDC dc = item.hDC;
    RECT r = item.rcItem;
    const bool pressed = (item.itemState & ODS_SELECTED) != 0;
    const bool label_look = c.look == ButtonLook::Label;
    HBRUSH face = c.brush;
    if (!face && label_look) {
        // Transparent, as a label: the coloured control beneath, else the window's colour.
        const Control* under = beneath(it->first);
        face = under ? under->brush : background_;
    }
    // A normal button without a brush, or a label look with no coloured control beneath and no
    // window background, falls back to the system's button face.
    FillRect(dc, &r, face ? face : GetSysColorBrush(COLOR_BTNFACE));
    if (!label_look) DrawEdge(dc, &r, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    std::wstring label(static_cast<std::size_t>(GetWindowTextLengthW(c.hwnd)) + 1, L'\0');
    label.resize(static_cast<std::size_t>(GetWindowTextW(c.hwnd, label.data(), static_cast<int>(label.size()))));
    // The context does not arrive with the control's font selected, so the one given by WM_SETFONT
    // is fetched from the window.
    HGDIOBJ old_font = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(c.hwnd, WM_GETFONT, 0, 0)));
    const int old_mode = SetBkMode(dc, TRANSPARENT);
    const COLORREF default_text = GetSysColor(label_look ? COLOR_WINDOWTEXT : COLOR_BTNTEXT);
    const COLORREF old_colour = SetTextColor(dc, c.text ? *c.text : default_text);
    if (label_look) {
        // A label look wraps its text and shows '&' as it is, like a real label. The push-button
        // branch draws one centred line and treats '&' as the mark for an underlined letter.
        DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &r, DT_LEFT | DT_TOP | DT_NOPREFIX | DT_WORDBREAK);
    } else {
        // The text moves one pixel right and down while pressed, which together with the sunken
        // edge makes the button look pushed in.
        if (pressed) OffsetRect(&r, 1, 1);
        DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    if (!label_look && (item.itemState & ODS_FOCUS)) {
        InflateRect(&r, -3, -3);
        DrawFocusRect(dc, &r);
    }
    // The context is only lent for this message, so its text colour, background mode and font go
    // back to what they were.
    SetTextColor(dc, old_colour);
    SetBkMode(dc, old_mode);
    if (old_font) SelectObject(dc, old_font);
    return true;
}

// Returns true when the message is answered here, with the answer in result. On false, result is
// untouched and the message is still open for other handling.
bool Win32Controls::on_message(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
    if (!parent_) return false;
    switch (message) {
        case WM_COMMAND: {
            auto it = controls_.find(static_cast<ControlId>(LOWORD(wparam)));
            // Menu and accelerator commands also arrive as WM_COMMAND but carry no window handle,
            // so comparing handles keeps an equal id from passing as a button click.
            if (it == controls_.end() || it->second.hwnd != reinterpret_cast<HWND>(lparam)) return false;
            // A hidden button takes no clicks.
            if (it->second.kind != Kind::Button || HIWORD(wparam) != BN_CLICKED || !IsWindowVisible(it->second.hwnd))
                return false;
            ControlEvent event;
            event.kind = ControlEvent::Kind::Clicked;
            event.control = it->first;
            // The event holds copies, and the map entry is not used after this call, so the
            // handler is free to add controls.
            deliver(event);
            result = 0;
            return true;
        }
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lparam);
            auto it = controls_.find(static_cast<ControlId>(header->idFrom));
            if (it == controls_.end() || it->second.kind != Kind::ListView || header->code != LVN_ITEMACTIVATE)
                return false;
            ControlEvent event;
            event.kind = ControlEvent::Kind::ItemActivated;
            event.control = it->first;
            // The cast is valid only after the check for LVN_ITEMACTIVATE, since other
            // notifications carry other structures behind the same header.
            event.item = reinterpret_cast<const NMITEMACTIVATE*>(lparam)->iItem;
            deliver(event);
            result = 0;
            return true;
        }
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLOREDIT: {
            // The system's answer first: its brush and text settings are the defaults.
            const LRESULT system = DefWindowProcW(parent_, message, wparam, lparam);
            auto answer = colour(reinterpret_cast<HDC>(wparam), reinterpret_cast<HWND>(lparam), system);
            result = answer ? *answer : system;
            return true;
        }
        case WM_ERASEBKGND: {
            // Without a background colour the message stays unhandled, so the window's usual
            // erasing applies.
            if (!background_) return false;
            RECT client;
            GetClientRect(parent_, &client);
            FillRect(reinterpret_cast<HDC>(wparam), &client, background_);
            // A nonzero answer tells Windows that the background is already erased.
            result = 1;
            return true;
        }
        case WM_DRAWITEM:
            if (!draw_button(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam))) return false;
            result = TRUE;
            return true;
        case WM_SIZE: {
            ControlEvent event;
            event.kind = ControlEvent::Kind::Resized;
            // The low half of lparam is the new client width and the high half its height, both in
            // pixels.
            event.width = LOWORD(lparam);
            event.height = HIWORD(lparam);
            deliver(event);
            // The handler has been told, but false leaves the size message open for further
            // handling.
            return false;
        }
        default: return false;
    }
}

}  // namespace yat::platform::win32
