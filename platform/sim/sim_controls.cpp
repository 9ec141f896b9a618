/*
 * Keeps a window's controls as plain records in memory and lets commands act on them as a user
 * would. The _impl methods change the records under mutex_, most of them through with_control,
 * which checks the window, the id and the kind. Clicks and activations become events that deliver
 * hands to the desktop's loop, where the window's handler is called with the mutex released. The
 * report method gives the same records as JSON. Once window_gone has run, adding a control or
 * reaching one through with_control fails.
 */
#include "platform/sim/sim_controls.h"

#include <stdexcept>

#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_desktop_channel.h"

namespace yat::platform::sim {
namespace {

using nlohmann::json;

json rect_json(const ControlRect& r) { return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}}; }

// A missing font becomes JSON null, so the key is present in the report either way.
json font_json(const std::optional<ControlFont>& f) {
    if (!f) return nullptr;
    return {{"family", f->family}, {"height", f->height}, {"weight", f->weight}, {"cleartype", f->cleartype}};
}

}  // namespace

// The desktop is held weakly, so the controls do not keep it alive; deliver has to check that it
// still exists.
SimControls::SimControls(std::weak_ptr<SimDesktop> desktop, std::string label, WindowHost host)
    : Controls(std::move(label), std::move(host)), desktop_(std::move(desktop)) {}

// The common entry to a single control: it fails if the window is gone, the id is unknown or the
// kind differs from the one asked for, and only then runs f. An empty kind accepts any control. f
// runs under mutex_, so it must stay short and must not call the handler; the reference it gets is
// not to be kept afterwards.
template <class F>
Status SimControls::with_control(ControlId id, std::optional<Kind> kind, F&& f) {
    std::lock_guard lock(mutex_);
    if (gone_) return make_error("the window no longer exists");
    auto it = controls_.find(id);
    if (it == controls_.end()) return make_error("no control " + std::to_string(id));
    if (kind && it->second.kind != *kind) {
        return make_error("control " + std::to_string(id) + " is not a " + kind_name(*kind));
    }
    return f(it->second);
}

Status SimControls::set_font_impl(const ControlFont& font) {
    std::lock_guard lock(mutex_);
    font_ = font;
    return ok_status();
}

Result<ControlId> SimControls::add_impl(Kind kind, const std::string& text, const ControlRect& rect, ButtonLook look,
                                        const EditStyle& edit, const ListStyle& list,
                                        const std::vector<ListColumn>& columns) {
    std::lock_guard lock(mutex_);
    if (gone_) return make_error("the window no longer exists");
    Control c;
    c.kind = kind;
    c.text = text;
    c.rect = rect;
    // Takes the font set at this moment; a later set_font_impl affects only controls added after
    // it.
    c.font = font_;
    c.look = look;
    c.edit = edit;
    c.list = list;
    c.columns = columns;
    // Taken after the check above, so a failed add uses up no id. The value 0 must never be given
    // out, since user_click and find_list read it as "not specified".
    ControlId id = next_id_++;
    controls_.emplace(id, std::move(c));
    return id;
}

Status SimControls::set_text_impl(ControlId control, const std::string& text) {
    return with_control(control, std::nullopt, [&](Control& c) -> Status {
        c.text = text;
        c.scrolled_to_end = false;  // a new text shows from its top
        return ok_status();
    });
}

// The text is copied out while the lock is held, so the caller gets a stable value even if another
// thread changes the control.
Result<std::string> SimControls::text_impl(ControlId control) {
    std::string out;
    auto st = with_control(control, std::nullopt, [&](Control& c) -> Status {
        out = c.text;
        return ok_status();
    });
    if (!st) return st.failure();
    return out;
}

Status SimControls::move_impl(ControlId control, const ControlRect& rect) {
    return with_control(control, std::nullopt, [&](Control& c) -> Status {
        c.rect = rect;
        return ok_status();
    });
}

Status SimControls::set_focus_impl(ControlId control) {
    return with_control(control, std::nullopt, [&](Control&) -> Status {
        // Set only after with_control has found the control, so focus cannot move to an unknown
        // id. One field serves the whole window, so the old focus ends by itself.
        focused_ = control;
        return ok_status();
    });
}

Status SimControls::scroll_to_end_impl(ControlId edit) {
    return with_control(edit, Kind::Edit, [&](Control& c) -> Status {
        c.scrolled_to_end = true;
        return ok_status();
    });
}

Status SimControls::set_redraw_impl(ControlId list, bool on) {
    return with_control(list, Kind::ListView, [&](Control& c) -> Status {
        // Only recorded for the report; rows can be changed as usual while it is off.
        c.redraw = on;
        return ok_status();
    });
}

Status SimControls::delete_all_rows_impl(ControlId list) {
    return with_control(list, Kind::ListView, [&](Control& c) -> Status {
        c.rows.clear();
        // The old selection is an index into the rows just removed, so it cannot stay.
        c.selected.reset();
        // Counts full clears, which lets a reader of the report tell a list that was refilled from
        // one updated cell by cell.
        ++c.rebuilds;
        return ok_status();
    });
}

Status SimControls::insert_row_impl(ControlId list, std::size_t index, const std::vector<std::string>& cells) {
    return with_control(list, Kind::ListView, [&](Control& c) -> Status {
        // An index equal to the row count is allowed and appends.
        if (index > c.rows.size()) return make_error("row index out of range");
        // Must come before the copy, which would otherwise write past the end of the row.
        if (cells.size() > c.columns.size()) return make_error("more cells than columns");
        // The row is made as wide as the column list and missing cells stay empty. set_cell_impl
        // relies on this: it checks the column against the columns, not against the row.
        std::vector<std::string> row(c.columns.size());
        std::copy(cells.begin(), cells.end(), row.begin());
        c.rows.insert(c.rows.begin() + static_cast<std::ptrdiff_t>(index), std::move(row));
        // Counts the cells that were passed, not the padding: two cells in a list of three columns
        // add 2.
        c.cell_writes += cells.size();
        // Keeps the same row selected. With row 2 selected, an insert at 2 moves the selection to
        // 3, while an insert at 3 leaves it at 2.
        if (c.selected && *c.selected >= index) ++*c.selected;
        return ok_status();
    });
}

Status SimControls::set_cell_impl(ControlId list, std::size_t row, std::size_t column, const std::string& text) {
    return with_control(list, Kind::ListView, [&](Control& c) -> Status {
        if (row >= c.rows.size() || column >= c.columns.size()) return make_error("cell out of range");
        c.rows[row][column] = text;
        // Counts each write, even one that stores the text already there, so needless updates show
        // up.
        ++c.cell_writes;
        return ok_status();
    });
}

// No selection is a success with an empty value; an error means that the list itself could not be
// reached.
Result<std::optional<std::size_t>> SimControls::first_selected_impl(ControlId list) {
    std::optional<std::size_t> out;
    auto st = with_control(list, Kind::ListView, [&](Control& c) -> Status {
        out = c.selected;
        return ok_status();
    });
    if (!st) return st.failure();
    return out;
}

void SimControls::set_handler_impl(ControlHandler handler) {
    std::lock_guard lock(mutex_);
    // Each handler gets a new shared object, so a call in progress on another thread keeps the old
    // one alive until it returns.
    handler_ = std::make_shared<ControlHandler>(std::move(handler));
}

Status SimControls::set_visible_impl(ControlId control, bool visible) {
    return with_control(control, std::nullopt, [&](Control& c) -> Status {
        c.visible = visible;
        return ok_status();
    });
}

Status SimControls::set_colours_impl(ControlId control, std::optional<std::uint32_t> back,
                                     std::optional<std::uint32_t> text) {
    return with_control(control, std::nullopt, [&](Control& c) -> Status {
        // An empty value removes the control's own colour, and the report then shows null.
        c.back_colour = back;
        c.text_colour = text;
        return ok_status();
    });
}

Status SimControls::set_background_impl(std::uint32_t colour) {
    std::lock_guard lock(mutex_);
    background_ = colour;
    return ok_status();
}

// Builds the whole report under one lock, so it shows a single moment. It still works after
// window_gone, because the records are kept.
json SimControls::report() const {
    std::lock_guard lock(mutex_);
    json list = json::array();
    for (const auto& [id, c] : controls_) {
        json j{{"id", id},
               {"kind", kind_name(c.kind)},
               {"text", c.text},
               {"rect", rect_json(c.rect)},
               {"focused", focused_ == id},
               {"visible", c.visible},
               {"back_colour", c.back_colour ? json(*c.back_colour) : json(nullptr)},
               {"text_colour", c.text_colour ? json(*c.text_colour) : json(nullptr)},
               {"font", font_json(c.font)}};
        // From here on, fields are added only for the kinds that have them, so a reader must look
        // at "kind" first.
        if (c.kind == Kind::Button) j["look"] = c.look == ButtonLook::Label ? "label" : "push";
        if (c.kind == Kind::Edit) {
            j["multiline"] = c.edit.multiline;
            j["read_only"] = c.edit.read_only;
            j["vertical_scroll"] = c.edit.vertical_scroll;
            j["horizontal_scroll"] = c.edit.horizontal_scroll;
            j["auto_scroll"] = c.edit.auto_scroll;
            j["text_limit"] = c.edit.text_limit;
            j["scrolled_to_end"] = c.scrolled_to_end;
        }
        if (c.kind == Kind::ListView) {
            json columns = json::array();
            for (const auto& col : c.columns) columns.push_back({{"title", col.title}, {"width", col.width}});
            j["columns"] = columns;
            j["rows"] = c.rows;
            j["selected"] = c.selected ? json(*c.selected) : json(nullptr);
            j["header"] = c.list.header;
            j["grid_lines"] = c.list.grid_lines;
            j["full_row_select"] = c.list.full_row_select;
            j["background"] = c.list.background;
            j["redraw"] = c.redraw;
            j["rebuilds"] = c.rebuilds;
            j["cell_writes"] = c.cell_writes;
        }
        list.push_back(std::move(j));
    }
    return {{"controls", list},
            {"control_font", font_json(font_)},
            {"background", background_ ? json(*background_) : json(nullptr)}};
}

// The event is copied into the closure because the caller's object may be gone when it runs. An
// error here means the event could not be passed on, not that a handler rejected it.
Status SimControls::deliver(const ControlEvent& event) {
    auto desk = desktop_.lock();
    if (!desk) return make_error("the desktop is gone");
    return desk->run_on_loop([this, event] {
        std::shared_ptr<ControlHandler> handler;
        {
            // The handler is looked up when the closure runs, not when the event is made, so a
            // handler replaced in between is respected and a window that has gone gets no call.
            std::lock_guard lock(mutex_);
            if (gone_) return;
            handler = handler_;
        }
        // Called after the lock is released, so the handler can use these controls itself. Both
        // tests are needed: no handler may have been set, or an empty one.
        if (handler && *handler) (*handler)(event);
    });
}

// A nonzero id is passed through unchecked, as with_control tests it later. For 0 it returns a
// list view of the window, or 0 if there is none, which then fails as an unknown control.
ControlId SimControls::find_list(ControlId list) const {
    std::lock_guard lock(mutex_);
    if (list != 0) return list;
    for (const auto& [id, c] : controls_)
        if (c.kind == Kind::ListView) return id;
    return 0;
}

Status SimControls::user_click(ControlId id, const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        // The text is used only when no id is given. If several buttons carry the same text, the
        // last one visited is taken.
        if (id == 0) {
            for (const auto& [cid, c] : controls_)
                if (c.kind == Kind::Button && c.text == text) id = cid;
            if (id == 0) return make_error("no button " + text);
        }
    }
    // A hidden button cannot be clicked by a user, so the click fails and no event is made.
    auto shown = [&](Control& c) { return c.visible ? ok_status() : make_error("control " + std::to_string(id) + " is hidden"); };
    if (auto st = with_control(id, Kind::Button, shown); !st) return st;
    ControlEvent event;
    event.kind = ControlEvent::Kind::Clicked;
    event.control = id;
    return deliver(event);
}

// Changes the selection without sending an event. An empty row clears it.
Status SimControls::user_select(ControlId list, std::optional<std::size_t> row) {
    list = find_list(list);
    return with_control(list, Kind::ListView, [&](Control& c) -> Status {
        if (row && *row >= c.rows.size()) return make_error("no row " + std::to_string(*row));
        c.selected = row;
        return ok_status();
    });
}

Status SimControls::user_activate(ControlId list, std::size_t row) {
    // Resolved here as well, because the event needs the real id; user_select then gets a nonzero
    // id and leaves it as it is.
    list = find_list(list);
    // Activating a row also selects it, so a handler that asks for the selection finds this row. A
    // bad row stops here, before any event.
    if (auto st = user_select(list, row); !st) return st;
    ControlEvent event;
    event.kind = ControlEvent::Kind::ItemActivated;
    event.control = list;
    event.item = static_cast<std::int32_t>(row);
    return deliver(event);
}

// Calls the handler directly on the calling thread, unlike deliver, which goes through the loop.
// The pointer is copied under the lock and used outside it, so the handler may move controls in
// response.
void SimControls::window_resized(std::int32_t width, std::int32_t height) {
    std::shared_ptr<ControlHandler> handler;
    {
        std::lock_guard lock(mutex_);
        if (gone_) return;
        handler = handler_;
    }
    ControlEvent event;
    event.kind = ControlEvent::Kind::Resized;
    event.width = width;
    event.height = height;
    if (handler && *handler) (*handler)(event);
}

void SimControls::window_gone() {
    std::lock_guard lock(mutex_);
    // Set under the same lock that deliver's closure takes, so a closure that runs after this
    // returns finds the flag and does nothing.
    gone_ = true;
    handler_.reset();
}

void register_controls_commands(const std::shared_ptr<SimDesktop>& desktop) {
    // The registered commands hold only this weak pointer, so they do not keep the desktop alive.
    std::weak_ptr<SimDesktop> weak = desktop;
    // Finds the controls named by the request's label. Each failure is thrown, with a text that
    // says what was missing.
    auto controls_of = [weak](const json& req) {
        auto desk = weak.lock();
        if (!desk) throw std::runtime_error("the desktop is gone");
        if (!req.contains("label") || !req["label"].is_string()) throw std::runtime_error("missing string `label`");
        auto controls = desk->existing_controls(req["label"].get<std::string>());
        if (!controls) throw std::runtime_error("the window has no controls");
        return controls;
    };
    // Turns a failed status into an exception; success gives an empty JSON object as the answer.
    auto check = [](const Status& st) {
        if (!st) throw std::runtime_error(st.error());
        return json::object();
    };
    register_sim_command("control_click", [controls_of, check](const json& req) {
        // Both fields are optional: without "control" the id is 0 and the button is found by its
        // text.
        return check(controls_of(req)->user_click(req.value("control", 0), req.value("text", std::string())));
    });
    register_sim_command("list_select", [controls_of, check](const json& req) {
        std::optional<std::size_t> row;
        // A missing or null row stays empty, which clears the selection.
        if (req.contains("row") && !req["row"].is_null()) row = req["row"].get<std::size_t>();
        return check(controls_of(req)->user_select(req.value("control", 0), row));
    });
    register_sim_command("list_activate", [controls_of, check](const json& req) {
        // Here the row is required: at() throws when it is missing.
        return check(controls_of(req)->user_activate(req.value("control", 0), req.at("row").get<std::size_t>()));
    });
    // Merges the report's keys into the window's own JSON. A window without controls, or a desktop
    // that has gone, leaves that JSON unchanged and is not an error.
    register_sim_window_state([weak](const std::string& label, json& window) {
        auto desk = weak.lock();
        if (!desk) return;
        if (auto controls = desk->existing_controls(label)) window.update(controls->report());
    });
}

}  // namespace yat::platform::sim
