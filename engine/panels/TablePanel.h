#pragma once
// The declarative module panel. A plain panel is a PanelSpec: its editor name, its size in
// cells, its display style and its rows, one row per control:
//
//     constexpr const char* kSlewItems[] = {"Up", "Down", "Both", "None"};
//     constexpr auto kRows = Rows(
//         Knobs(6001, {Bind<&CSampleHold::m_pRate>, Bind<&CSampleHold::m_pCurve>}),   // 6001, 6002
//         Combo(6021, "Slew", 10, kSlewItems, At(kGridCX | kGridX0, 77), At(kGridComboY),
//               Bind<&CSampleHold::m_pSlew>),
//         Switch(6151, "Sync", At(kGridSX | kGridX0), At(kGridUpper), Bind<&CSampleHold::m_pSync>));
//     constexpr PanelSpec kSampleHoldPanel = MakePanelSpec("S&H", 10, 6, 1, kRows);
//     using CSampleHoldComponent = CTablePanelOf<kSampleHoldPanel>;
//
// `Knobs` is a run of knobs on the standard knob rows, four to a row, their ids counting up;
// `Rows` joins rows and runs into the one table (a plain `PanelRow` array serves as well).
//
// CTablePanel builds the panel from its PanelSpec table: the window and the display with its level
// slider (id 6171, on "Out"), then each row's control in its table slot (knobs 6001-6019,
// combos 6021-6029, switches 6151-6168, sliders 6172-6189), placed on the panel grid
// (PanelGrid); at attach it binds each control to its module's parameter. A radio row (one of
// a row of LED switches standing for the values of one parameter) is bound to nothing: the
// panel lights the switch whose value the module holds and writes that value itself when it
// is pressed, with no status text and no host report. Everything else (value flow, status
// texts, host reports, idle refresh) is the standard panel's. A text button row is bound to
// nothing either: it reports its id to the panel's switch handler, which a panel overrides to
// act on it. Main thread only.
#include <cstdint>

#include "gui/Component.h"
#include "gui/PanelGrid.h"

class CMachine;
class CParam;

// ---------------------------------------------------------------------------------------
// Positions.

// Symbols of the panel grid that a coordinate adds up (or subtracts).
enum : uint32_t {
    kGridX0 = 1u << 0,
    kGridY0 = 1u << 1,
    kGridKX0 = 1u << 2,
    kGridKY0 = 1u << 3,
    kGridSX = 1u << 4,
    kGridSY = 1u << 5,
    kGridSW = 1u << 6,
    kGridSH = 1u << 7,
    kGridCX = 1u << 8,
    kGridCY = 1u << 9,
    kGridDX = 1u << 10,
    kGridD = 1u << 11,
    kGridT = 1u << 12,
    kGridH = 1u << 13,
    kGridU = 1u << 14,
    kGridBottom = 1u << 15,
    kGridUpper = 1u << 16,
    kGridComboY = 1u << 17,
    kGridBY = 1u << 18,
    kGridTBH = 1u << 19,
};

using PanelPlace = int (*)(const PanelGrid&);

// One coordinate: the symbols of `plus` minus those of `minus`, `steps` knob pitches (KX
// across, KY down), r(twentieths) and `pixels`, plus `extra` of the grid when given.
struct PanelCoord {
    uint32_t plus;
    uint32_t minus;
    int steps;
    int twentieths;
    int pixels;
    PanelPlace extra;

    int Resolve(const PanelGrid& g, bool down) const;

    constexpr PanelCoord Minus(uint32_t symbols) const
    {
        PanelCoord c = *this;
        c.minus |= symbols;
        return c;
    }
    constexpr PanelCoord Plus(PanelPlace f) const
    {
        PanelCoord c = *this;
        c.extra = f;
        return c;
    }
};

constexpr PanelCoord At(uint32_t plus, int twentieths = 0, int pixels = 0)
{
    return PanelCoord{plus, 0, 0, twentieths, pixels, nullptr};
}

// Knob column i or row j of the standard knob rows.
constexpr PanelCoord KnobColumn(int i)
{
    return PanelCoord{kGridX0 | kGridKX0, 0, i, 0, 0, nullptr};
}
constexpr PanelCoord KnobRow(int j)
{
    return PanelCoord{kGridT | kGridY0, 0, j, 0, 0, nullptr};
}

// The combo of a wide cell (above 20 pixels) moves right by half a cell: a coordinate's extra
// (`At(...).Plus(WideCellShift)`).
int WideCellShift(const PanelGrid& g);

// ---------------------------------------------------------------------------------------
// Rows.

// The module's parameter a control binds to; null when the module has none (or is of
// another class).
using PanelParam = CParam* (*)(CMachine*);
// Which of a pair of parameters a knob edits (0 or 1).
using PanelPick = int (*)(const CMachine*);
// Whether a control is made for a module.
using PanelTest = bool (*)(const CMachine*);

template <class M>
struct PanelFieldOf;
template <class M>
struct PanelFieldOf<CParam* M::*> {
    using Module = M;
};

// The parameter of the module's field F (a `CParam* M::*`), for a module of class M only.
template <auto F>
CParam* Bind(CMachine* m)
{
    using M = typename PanelFieldOf<decltype(F)>::Module;
    M* module = dynamic_cast<M*>(m);
    return module ? module->*F : nullptr;
}

enum class PanelRowKind : uint8_t { Knob, Switch, Combo, Slider, Radio, TextButton };

// When a row's control is made: with the panel, when a module attaches, or when a module
// attaches for which the row's test holds.
enum class PanelRowMade : uint8_t { Always, AtAttach, If };

struct PanelRow {
    PanelRowKind kind;
    int id;
    const char* caption;   // a switch's or combo's label
    PanelCoord x, y;
    PanelParam param;   // null: bound to nothing
    PanelParam second;   // with param: a knob of two parameters (SetParams2)
    PanelPick pick;   // which of the two it edits (null: the first)
    int comboWidth;   // characters of a combo's menu (negative: the label on its left)
    const char* const* items;   // a combo's items, in item-number order
    int itemCount;
    bool stepped;   // a knob in whole-number steps
    int switchStyle;
    int radioValue;   // a radio row: the parameter's value that lights it
    PanelRowMade made;
    PanelTest when;
    int buttonCells = 0;   // a text button's width in cells

    constexpr PanelRow Stepped() const
    {
        PanelRow r = *this;
        r.stepped = true;
        return r;
    }
    constexpr PanelRow Pair(PanelParam p1, PanelPick choose) const
    {
        PanelRow r = *this;
        r.second = p1;
        r.pick = choose;
        return r;
    }
    constexpr PanelRow Style(int style) const
    {
        PanelRow r = *this;
        r.switchStyle = style;
        return r;
    }
    constexpr PanelRow AtAttach() const
    {
        PanelRow r = *this;
        r.made = PanelRowMade::AtAttach;
        return r;
    }
    constexpr PanelRow If(PanelTest test) const
    {
        PanelRow r = *this;
        r.made = PanelRowMade::If;
        r.when = test;
        return r;
    }
    // The row binds its control to nothing (a radio row or text button never does).
    bool Bound() const { return kind != PanelRowKind::Radio && kind != PanelRowKind::TextButton && param; }
};

constexpr PanelRow MakeRow(PanelRowKind kind, int id, const char* caption, PanelCoord x, PanelCoord y, PanelParam p)
{
    return PanelRow{kind, id, caption, x, y, p, nullptr, nullptr, 0, nullptr, 0, false, 0, 0, PanelRowMade::Always,
                    nullptr};
}

// A knob at (x, y) (the knob adds KY0 itself).
constexpr PanelRow Knob(int id, PanelCoord x, PanelCoord y, PanelParam p)
{
    return MakeRow(PanelRowKind::Knob, id, nullptr, x, y, p);
}
// A knob in column i of the first knob row.
constexpr PanelRow Knob(int id, int column, PanelParam p)
{
    return Knob(id, KnobColumn(column), KnobRow(0), p);
}
// An LED switch with its label.
constexpr PanelRow Switch(int id, const char* label, PanelCoord x, PanelCoord y, PanelParam p)
{
    return MakeRow(PanelRowKind::Switch, id, label, x, y, p);
}
// An LED switch of a radio row: lit while p holds `value`, which pressing it writes.
constexpr PanelRow Radio(int id, const char* label, PanelCoord x, PanelCoord y, PanelParam p, int value)
{
    PanelRow r = MakeRow(PanelRowKind::Radio, id, label, x, y, p);
    r.radioValue = value;
    return r;
}
// A momentary text button `cells` cells wide on "Global.Textbutton.Background", its caption
// inside it, in the switch id range.
constexpr PanelRow TextButton(int id, const char* label, int cells, PanelCoord x, PanelCoord y)
{
    PanelRow r = MakeRow(PanelRowKind::TextButton, id, label, x, y, nullptr);
    r.buttonCells = cells;
    return r;
}
// A further slider (the level slider 6171 comes with the display).
constexpr PanelRow Slider(int id, PanelCoord x, PanelCoord y, PanelParam p)
{
    return MakeRow(PanelRowKind::Slider, id, nullptr, x, y, p);
}
// A combo of `width` characters; its items in item-number order.
template <int N>
constexpr PanelRow Combo(int id, const char* label, int width, const char* const (&items)[N], PanelCoord x,
                         PanelCoord y, PanelParam p)
{
    PanelRow r = MakeRow(PanelRowKind::Combo, id, label, x, y, p);
    r.comboWidth = width;
    r.items = items;
    r.itemCount = N;
    return r;
}

// ---------------------------------------------------------------------------------------
// Runs of rows.

// A run of rows made by a function (Knobs, Rows); a panel table and a layout take it as they take a
// plain array of rows.
template <int N>
struct PanelRows {
    static constexpr int count = N;
    PanelRow row[N];

    // Every row of the run made only when `test` holds for the module.
    constexpr PanelRows If(PanelTest test) const
    {
        PanelRows r = *this;
        for (int i = 0; i < N; i++) r.row[i] = row[i].If(test);
        return r;
    }
};

// Knobs on the standard knob rows, four to a row from knob row `row` on, column 0 first; their
// ids count up from `first`.
template <int N>
constexpr PanelRows<N> Knobs(int first, const PanelParam (&params)[N], int row = 0)
{
    PanelRows<N> r{};
    for (int i = 0; i < N; i++) r.row[i] = Knob(first + i, KnobColumn(i % 4), KnobRow(row + i / 4), params[i]);
    return r;
}

// How many rows a part of Rows adds: a row one, a run its length.
template <class T>
struct PanelRowsIn;
template <>
struct PanelRowsIn<PanelRow> {
    static constexpr int value = 1;
};
template <int N>
struct PanelRowsIn<PanelRows<N>> {
    static constexpr int value = N;
};

constexpr void PutRows(PanelRow* out, int& at, const PanelRow& row)
{
    out[at++] = row;
}
template <int N>
constexpr void PutRows(PanelRow* out, int& at, const PanelRows<N>& run)
{
    for (int i = 0; i < N; i++) out[at++] = run.row[i];
}

// One table of rows: the rows and runs given, in their order.
template <class... Parts>
constexpr PanelRows<(PanelRowsIn<Parts>::value + ...)> Rows(const Parts&... parts)
{
    PanelRows<(PanelRowsIn<Parts>::value + ...)> r{};
    int at = 0;
    (PutRows(r.row, at, parts), ...);
    return r;
}

// ---------------------------------------------------------------------------------------
// Panels.

struct PanelLayout {
    const PanelRow* rows;
    int count;
};

template <int N>
constexpr PanelLayout Layout(const PanelRow (&rows)[N])
{
    return PanelLayout{rows, N};
}
template <int N>
constexpr PanelLayout Layout(const PanelRows<N>& rows)
{
    return PanelLayout{rows.row, N};
}

struct PanelSpec {
    const char* name;   // the editor name
    int cellsWide;
    int heightBase;   // cells high: base - 1, or base + 1 with the display expanded
    int displayStyle;   // CStandardComponent::CreateDisplay's argument (negative: none)
    PanelLayout rows;   // layout 0
    const PanelLayout* variants;   // layouts 1, 2 ... (null: none)
    int variantCount;
    PanelPick pickLayout;   // the layout a module gets (null: layout 0)

    int LayoutCount() const { return 1 + (variants && variantCount > 0 ? variantCount : 0); }
    // Layout i (layout 0 outside the range).
    const PanelLayout& LayoutAt(int i) const { return i >= 1 && i < LayoutCount() ? variants[i - 1] : rows; }
};

template <int N>
constexpr PanelSpec MakePanelSpec(const char* name, int cellsWide, int heightBase, int displayStyle,
                                  const PanelRow (&rows)[N])
{
    return PanelSpec{name, cellsWide, heightBase, displayStyle, PanelLayout{rows, N}, nullptr, 0, nullptr};
}
template <int N>
constexpr PanelSpec MakePanelSpec(const char* name, int cellsWide, int heightBase, int displayStyle,
                                  const PanelRows<N>& rows)
{
    return PanelSpec{name, cellsWide, heightBase, displayStyle, Layout(rows), nullptr, 0, nullptr};
}

class CTablePanel : public CStandardComponent {
public:
    explicit CTablePanel(const PanelSpec& spec);

    const char* GetTypeName() override;
    void CreatePanel(int x, int y, CBitmapPicture* background, int style, CWindowPanel* frame) override;
    void AttachMachine() override;
    void OnSwitchCommand(uint32_t id) override;

    const PanelSpec& GetSpec() const { return *m_pSpec; }
    // The layout in use (set by CreatePanel).
    const PanelLayout& GetLayout() const;
    int LayoutIndex() const { return m_iLayout; }
    // The row of a control id in the layout in use, or null.
    const PanelRow* RowOf(int id) const;
    // The control of a table id (knob, combo, switch or slider), or null.
    CControl* ControlOf(int id) const;
    // The grid the controls were placed on.
    const PanelGrid& Grid() const { return m_Grid; }

    // Before CreatePanel: build this layout whatever the module (negative: the layout the
    // panel's table picks for the module).
    int m_iForcedLayout;

protected:
    // For a panel of two specs (an "Adv" switch's plain and advanced layouts): before
    // CreatePanel, takes `advanced` when the forced layout is 1, or, with none forced (any
    // value but 0 and 1), when `pick` picks layout 1 for the module; `plain` otherwise.
    void ChooseSpec(const PanelSpec& plain, const PanelSpec& advanced, int (*pick)(const CMachine*));
    // Whether an "Adv" parameter switches the advanced layout on: above 0 and finite.
    static bool AdvancedOn(const CParam* adv);
    // Lights each radio switch from its parameter.
    void ShowRadios();
    // Whether a row's id lies in the range of its kind (a row that does not makes nothing).
    static bool Fits(const PanelRow& row);
    // Makes the row's control in its table slot (nothing when the slot is taken or out of
    // range); false when it could not be made.
    bool MakeControl(const PanelRow& row);
    CControl** SlotOf(int id) const;

    const PanelSpec* m_pSpec;
    int m_iLayout;
    PanelGrid m_Grid;
};

// The panel laid out by the table S. A plain panel is this alone (its table is all there is to
// it); a panel that does more derives from it, over a `Base` that takes the table first and then
// the further arguments the derived panel hands on.
template <const PanelSpec& S, class Base = CTablePanel>
class CTablePanelOf : public Base {
public:
    template <class... Args>
    explicit CTablePanelOf(Args... args) : Base(S, args...)
    {
    }
    static const PanelSpec& Spec() { return S; }
};
