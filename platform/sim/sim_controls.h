#pragma once
// The child controls of a simulated window. Tests read them (texts, places,
// list rows, the boxes shown) and act as the user (click a button, select or
// double-click a list row) over the desktop's control channel:
//   control_click {label, control | text}        presses a shown button, by id or by its text
//   list_select {label, control?, row | null}    selects a row (no control: the window's first list)
//   list_activate {label, control?, row}         selects a row and double-clicks it
// The window's report gains "controls" (id, kind, text, rect, focused, visible, back_colour,
// text_colour; button: look ("push" or "label"); edit:
// style, text_limit, scrolled_to_end; list: columns, rows, selected, redraw,
// rebuilds, cell_writes) and "control_font".
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/controls.h"

namespace yat::platform::sim {

class SimDesktop;

class SimControls : public Controls {
public:
    SimControls(std::weak_ptr<SimDesktop> desktop, std::string label, WindowHost host);

    // --- read and driven from any thread -------------------------------------
    nlohmann::json report() const;
    // By id, or by text when `id` is 0.
    Status user_click(ControlId id, const std::string& text);
    // `list` 0: the first list view. `row` none: no selection.
    Status user_select(ControlId list, std::optional<std::size_t> row);
    Status user_activate(ControlId list, std::size_t row);

    // --- from the desktop, on the loop thread ---------------------------------
    void window_resized(std::int32_t width, std::int32_t height);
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
        std::string text;
        ControlRect rect;
        std::optional<ControlFont> font;
        ButtonLook look = ButtonLook::Push;
        EditStyle edit;
        bool scrolled_to_end = false;
        ListStyle list;
        std::vector<ListColumn> columns;
        std::vector<std::vector<std::string>> rows;
        std::optional<std::size_t> selected;
        bool redraw = true;
        std::uint64_t rebuilds = 0;     // delete_all_rows calls
        std::uint64_t cell_writes = 0;  // cells written by insert_row and set_cell
        bool visible = true;
        std::optional<std::uint32_t> back_colour, text_colour;
    };

    // Runs `f` on the control under the lock; an error for a missing one, a
    // wrong kind, or a window that is gone.
    template <class F>
    Status with_control(ControlId id, std::optional<Kind> kind, F&& f);
    // Delivers `event` to the handler on the loop and waits.
    Status deliver(const ControlEvent& event);
    ControlId find_list(ControlId list) const;

    std::weak_ptr<SimDesktop> desktop_;
    mutable std::mutex mutex_;
    std::map<ControlId, Control> controls_;
    std::optional<ControlFont> font_;
    std::optional<std::uint32_t> background_;
    ControlId next_id_ = 1001;
    ControlId focused_ = 0;
    bool gone_ = false;
    std::shared_ptr<ControlHandler> handler_;
};

// Adds the controls' commands to the channel and their state to every window's report.
void register_controls_commands(const std::shared_ptr<SimDesktop>& desktop);

}  // namespace yat::platform::sim
