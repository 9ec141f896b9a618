/*
 * Puts one gate in front of the backend's control operations. A public call first passes its own
 * name to enter, and a failure there is returned before the backend is touched; otherwise the
 * arguments go on unchanged to the matching *_impl, whose result is the answer. The four add_
 * methods meet in a single add_impl, told apart by Kind. No control state is kept here, so ids,
 * rows and columns are for the backend to check.
 */
#include "platform/controls.h"

namespace yat::platform {

Controls::Controls(std::string window_label, WindowHost host) : label_(std::move(window_label)), host_(std::move(host)) {}

// The window's label goes along with the operation name, so the host can tell which window a call
// or a failure belongs to.
Status Controls::enter(const std::string& operation) const { return host_.enter(operation, label_); }

const char* Controls::kind_name(Kind kind) {
    // Indexed by the enum's value, so the order must match Kind: Kind::Edit is 2 and gives "edit".
    // A new kind needs its name at the same place, since the index isn't checked.
    static const char* names[] = {"button", "label", "edit", "list_view"};
    return names[static_cast<int>(kind)];
}

Status Controls::set_font(const ControlFont& font) {
    if (auto st = enter("set_font"); !st) return st;
    return set_font_impl(font);
}

Result<ControlId> Controls::add_button(const std::string& text, const ControlRect& rect, ButtonLook look) {
    if (auto st = enter("add_button"); !st) return st.failure();
    return add_impl(Kind::Button, text, rect, look, {}, {}, {});
}

// ButtonLook has no empty value, so kinds other than buttons pass Push as a filler that add_impl
// must ignore.
Result<ControlId> Controls::add_label(const std::string& text, const ControlRect& rect) {
    if (auto st = enter("add_label"); !st) return st.failure();
    return add_impl(Kind::Label, text, rect, ButtonLook::Push, {}, {}, {});
}

Result<ControlId> Controls::add_edit(const std::string& text, const ControlRect& rect, const EditStyle& style) {
    if (auto st = enter("add_edit"); !st) return st.failure();
    return add_impl(Kind::Edit, text, rect, ButtonLook::Push, style, {}, {});
}

Result<ControlId> Controls::add_list_view(const ControlRect& rect, const ListStyle& style,
                                          const std::vector<ListColumn>& columns) {
    if (auto st = enter("add_list_view"); !st) return st.failure();
    return add_impl(Kind::ListView, "", rect, ButtonLook::Push, {}, style, columns);
}

Status Controls::set_text(ControlId control, const std::string& text) {
    if (auto st = enter("set_text"); !st) return st;
    return set_text_impl(control, text);
}

Result<std::string> Controls::text(ControlId control) {
    if (auto st = enter("text"); !st) return st.failure();
    return text_impl(control);
}

Status Controls::move(ControlId control, const ControlRect& rect) {
    if (auto st = enter("move"); !st) return st;
    return move_impl(control, rect);
}

Status Controls::set_focus(ControlId control) {
    if (auto st = enter("set_focus"); !st) return st;
    return set_focus_impl(control);
}

Status Controls::set_visible(ControlId control, bool visible) {
    if (auto st = enter("set_visible"); !st) return st;
    return set_visible_impl(control, visible);
}

// An absent colour and 0 differ: 0 is black, so both optionals reach the backend untouched.
Status Controls::set_colours(ControlId control, std::optional<std::uint32_t> back, std::optional<std::uint32_t> text) {
    if (auto st = enter("set_colours"); !st) return st;
    return set_colours_impl(control, back, text);
}

Status Controls::set_background(std::uint32_t colour) {
    if (auto st = enter("set_background"); !st) return st;
    return set_background_impl(colour);
}

// Reached only after enter has succeeded, so a failure from the host is reported ahead of this
// one.
Status Controls::set_background_impl(std::uint32_t) { return make_error("this desktop cannot colour windows"); }

Status Controls::set_visible_impl(ControlId, bool) { return make_error("this desktop cannot hide controls"); }

Status Controls::set_colours_impl(ControlId, std::optional<std::uint32_t>, std::optional<std::uint32_t>) {
    return make_error("this desktop cannot colour controls");
}

Status Controls::scroll_to_end(ControlId edit) {
    if (auto st = enter("scroll_to_end"); !st) return st;
    return scroll_to_end_impl(edit);
}

Status Controls::set_redraw(ControlId list, bool on) {
    if (auto st = enter("set_redraw"); !st) return st;
    return set_redraw_impl(list, on);
}

Status Controls::delete_all_rows(ControlId list) {
    if (auto st = enter("delete_all_rows"); !st) return st;
    return delete_all_rows_impl(list);
}

Status Controls::insert_row(ControlId list, std::size_t index, const std::vector<std::string>& cells) {
    if (auto st = enter("insert_row"); !st) return st;
    return insert_row_impl(list, index, cells);
}

Status Controls::set_cell(ControlId list, std::size_t row, std::size_t column, const std::string& text) {
    if (auto st = enter("set_cell"); !st) return st;
    return set_cell_impl(list, row, column, text);
}

// A failed result means the call failed; a successful one holding no value means no row is
// selected. Row 0 is a valid answer, so test for presence, not for zero.
Result<std::optional<std::size_t>> Controls::first_selected(ControlId list) {
    if (auto st = enter("first_selected"); !st) return st.failure();
    return first_selected_impl(list);
}

// Skips enter, unlike the other public operations: it returns nothing, so a refusal could not be
// reported.
void Controls::set_handler(ControlHandler handler) { set_handler_impl(std::move(handler)); }

}  // namespace yat::platform
