#pragma once
// The child controls of a Win32 window: BUTTON, STATIC, EDIT and
// SysListView32 children whose menu id is their ControlId. The parent's
// window procedure hands its messages here first.
#include <windows.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/controls.h"

namespace yat::platform::win32 {

class Win32Controls : public Controls {
public:
    Win32Controls(std::string label, WindowHost host, HWND parent);
    ~Win32Controls() override;

    // From the parent's window procedure: true when the message was
    // answered with `result`. WM_SIZE is reported and left to the default.
    bool on_message(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result);
    // The parent is gone: every later call fails.
    void window_gone();

protected:
    Status set_font_impl(const ControlFont& font) override;
    Result<ControlId> add_impl(Kind kind, const std::string& text, const ControlRect& rect, ButtonLook look,
                               const EditStyle& edit, const ListStyle& list,
                               const std::vector<ListColumn>& columns) override;
    Status set_text_impl(ControlId control, const std::string& text) override;
    Result<std::string> text_impl(ControlId control) override;
    Status move_impl(ControlId control, const ControlRect& rect) override;
    Status set_focus_impl(ControlId control) override;
    Status scroll_to_end_impl(ControlId edit) override;
    Status set_redraw_impl(ControlId list, bool on) override;
    Status delete_all_rows_impl(ControlId list) override;
    Status insert_row_impl(ControlId list, std::size_t index, const std::vector<std::string>& cells) override;
    Status set_cell_impl(ControlId list, std::size_t row, std::size_t column, const std::string& text) override;
    Result<std::optional<std::size_t>> first_selected_impl(ControlId list) override;
    void set_handler_impl(ControlHandler handler) override;
    Status set_visible_impl(ControlId control, bool visible) override;
    Status set_colours_impl(ControlId control, std::optional<std::uint32_t> back,
                            std::optional<std::uint32_t> text) override;
    Status set_background_impl(std::uint32_t colour) override;

private:
    struct Control {
        Kind kind = Kind::Button;
        HWND hwnd = nullptr;
        ButtonLook look = ButtonLook::Push;
        bool multiline = false;
        std::size_t columns = 0;
        std::optional<COLORREF> back;
        std::optional<COLORREF> text;
        HBRUSH brush = nullptr;  // of `back`, owned
    };
    Result<Control*> find(ControlId id, std::optional<Kind> kind);
    Result<HWND> list_view(ControlId list, std::size_t* columns = nullptr);
    void deliver(const ControlEvent& event);
    std::optional<LRESULT> colour(HDC dc, HWND child, LRESULT system);
    // The nearest earlier shown control with a back colour whose box holds control `id`'s.
    const Control* beneath(ControlId id) const;
    // A coloured push button's face; false when `item` is not one of ours.
    bool draw_button(const DRAWITEMSTRUCT& item);

    HWND parent_;
    std::map<ControlId, Control> controls_;
    ControlId next_id_ = 1001;
    HBRUSH background_ = nullptr;     // the parent's own back colour, owned
    HFONT font_ = nullptr;            // for controls made from now on
    std::vector<HFONT> fonts_;        // every font made, freed with the controls
    ControlHandler handler_;
};

}  // namespace yat::platform::win32
