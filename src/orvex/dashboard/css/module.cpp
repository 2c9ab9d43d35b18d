// orvex.dashboard.css: the boards' style sheet, as the text of a <style> element.
//
// Every board shows it in the output it is built in, so the rules reach the page wherever
// the board is shown. The classes are those the boards add to their widgets (card,
// card-with-tab, inner-card, inner-padding, narrow-tab, no-margin, overflow-fix, fix-img,
// obtn, list, list-item, progress-train, register-btn, fix-config-from-overflow) and
// those of the HTML pieces of orvex.dashboard.widgets (tables, divider, notifications).
#include <pybind11/pybind11.h>

#include "glue/module.hpp"

namespace {

// Rule order and selector weight both matter. Where both apply, the scroll-fig image rule weighs
// the same as the fix-img one and lifts the width limit only because it comes later. In region
// tables, tr:nth-child(n) matches every row and adds weight: counting pseudo-classes as classes,
// seven classes and three elements beat the odd-row sticky rule's seven and two; without it, six
// would lose and odd rows would keep a painted last cell. The !important widths override inline
// widths set by ipywidgets. Region rules need the figure directly in a box directly in a row, the
// nesting output_row builds in slicing_tabs.cpp.
constexpr const char* kStyleSheet = R"css(<style>
.card, .card-with-tab { border: 1px solid #d5dae1; border-radius: 6px; padding: 12px 16px; margin: 6px 0;
  background-color: #ffffff; box-shadow: 0 1px 3px rgba(0, 0, 0, 0.08); overflow: visible; }
.card-with-tab { padding-top: 10px; }
.inner-card { border: 1px solid #e3e7ec; border-radius: 4px; padding: 8px 12px; margin: 4px 0;
  background-color: #fafbfc; overflow: visible; }
.inner-padding { padding: 10px 2px 4px 2px; }
.no-margin, .no-margin .jp-OutputArea-output { margin: 0; padding: 0; }
.overflow-fix, .fix-config-from-overflow { overflow: visible; }
.list { border: 1px solid #e3e7ec; border-radius: 4px; padding: 4px 8px; }
.list-item { align-items: center; border-bottom: 1px solid #f0f2f5; padding: 2px 0; }
.list-item:last-child { border-bottom: none; }
.obtn.jupyter-button, .register-btn.jupyter-button, .register-btn-colab.jupyter-button { border-radius: 4px;
  font-weight: 600; }
.progress-train .progress-bar { background-color: #3a7bd5; }
/* Inside a board (a card, a framed tab view) only, so other widgets on the page keep their looks. */
/* Tab switches: a title is never cut; the chosen tab stands out. */
:is(.card, .card-with-tab, .fix-img) .widget-toggle-buttons .widget-toggle-button { width: auto; min-width: 96px;
  padding: 0 14px; white-space: nowrap; overflow: visible; text-overflow: clip; }
:is(.card, .card-with-tab, .fix-img) .widget-toggle-buttons .widget-toggle-button.mod-active {
  background-color: #3a7bd5; color: #ffffff; }
.narrow-tab .widget-toggle-button { min-width: 88px; }
/* A column of labels beside a column of controls: each label stays on one line, level with its control. */
:is(.card, .card-with-tab, .fix-img, .inner-card) .widget-hbox > .widget-vbox:not(:has(> :not(.widget-html))) {
  min-width: max-content; padding-right: 6px; }
:is(.card, .card-with-tab, .fix-img, .inner-card) .widget-hbox > .widget-vbox:not(:has(> :not(.widget-html))) > .widget-html,
:is(.card, .card-with-tab, .fix-img, .inner-card) .widget-hbox > .widget-vbox:not(:has(> :not(.widget-html)))
  > .widget-html > .widget-html-content { white-space: nowrap; height: var(--jp-widgets-inline-height, 28px);
  line-height: var(--jp-widgets-inline-height, 28px); }
/* A drop-down never runs past its column: its labels are short, its tooltip names the choice whole. */
:is(.card, .card-with-tab, .fix-img, .inner-card) .widget-dropdown { max-width: 100%; min-width: 0; }
/* A printed sentence wraps between words: JupyterLab breaks its output text anywhere, in the middle
   of a word in a narrow column. A word longer than the line still breaks. */
:is(.card, .card-with-tab, .fix-img, .inner-card, .scroll-fig) .jp-OutputArea-output pre {
  word-break: normal; overflow-wrap: break-word; }
/* Figures scale down to their area; a wide table scrolls inside its column. */
.fix-img img { max-width: 100%; height: auto; }
.fix-img .widget-box, .card .widget-box, .card-with-tab .widget-box { min-width: 0; }
.fix-img .jp-OutputArea-output, .card .jp-OutputArea-output, .card-with-tab .jp-OutputArea-output {
  overflow-x: auto; max-width: 100%; }
/* A figure shown at its own size, chosen for legible text: never shrunk to its area, it scrolls
   inside the area when wider. The drop-downs above such a view show the whole chosen name, two
   side by side while they fit and one above the other when they do not. */
.scroll-fig { max-width: 100%; overflow-x: auto; }
.scroll-fig .jp-OutputArea-output { overflow-x: visible; }
.scroll-fig img, .scroll-fig .jp-RenderedImage img { max-width: none; }
.widget-hbox > .widget-box:not(.widget-vbox, .widget-hbox):has(> .scroll-fig) { width: auto !important;
  flex: 0 0 auto; max-width: 100%; }
.widget-vbox:has(> .scroll-fig) > .widget-hbox { flex-wrap: wrap; justify-content: center; row-gap: 4px; }
.widget-vbox:has(> .scroll-fig) .widget-dropdown { min-width: max-content; }
.widget-vbox:has(> .scroll-fig) .widget-hbox > .widget-dropdown:nth-child(2),
.widget-vbox:has(> .scroll-fig) .widget-hbox > .widget-dropdown:has(+ .widget-dropdown) { width: auto !important;
  flex: 1 1 40%; }
/* A region table wider than its column scrolls there, from its left end. The same beside a
   region figure shown outside a card. */
.widget-hbox:has(> .widget-box > .scroll-fig) .widget-box { min-width: 0; }
.widget-hbox:has(> .widget-box > .scroll-fig) .jp-OutputArea-output { overflow-x: auto; max-width: 100%; }
/* A region table beside its figure: no column is drawn over another. The figure keeps its
   drawn width; the table takes the rest of the row when it fits there whole, else it goes under
   the figure, the row's whole width, so no level or bound column is cut at the card's edge; only
   a table wider than the card scrolls, opening at its left end with the measures and the gap.
   Long feature names come shortened in the headers (whole in their tooltips), so no header
   breaks inside a word and no number is cut. */
.widget-hbox:has(> .widget-box > .region-fig) { flex-wrap: wrap; }
.widget-hbox:has(> .widget-box > .region-fig) > .widget-vbox { flex: 1 1 auto; min-width: 0; max-width: 100%; }
.widget-hbox:has(> .widget-box > .scroll-fig) .jp-OutputArea-output > div:has(> table) {
  width: max-content; margin: 0 auto 0 0; padding-left: 2px; }
.widget-hbox:has(> .widget-box > .scroll-fig) .jp-OutputArea-output > div > table {
  margin: 0; table-layout: auto;
  & th { white-space: nowrap; }
  & td { white-space: nowrap; }
  & :is(td, th) { padding: 3px 5px; }
  & tr:nth-child(n) > :last-child:not(:first-child) { position: static; box-shadow: none;
    background-color: transparent; }
}
:is(.card, .card-with-tab, .fix-img, .widget-hbox:has(> .widget-box > .scroll-fig)) .jp-RenderedHTMLCommon {
  &:has(table) { padding-right: 0; }
  & table { font-size: 12px; }
  & :is(td, th) { padding: 4px 6px; }
  & tr > :last-child:not(:first-child) { position: sticky; right: 0; background-color: var(--jp-layout-color0, #ffffff);
    box-shadow: -1px 0 0 #d0d0d0; }
  & tbody tr:nth-child(odd) > :last-child:not(:first-child) {
    background-color: var(--jp-rendermime-table-row-background, #f5f5f5); }
}
.otable { border-collapse: collapse; border: none; font-size: 13px; margin: 4px 0; }
.othead { border-bottom: 1px solid #9e9e9e; }
.otr { border: none; }
.oth { padding: 4px 10px; text-align: right; font-weight: bold; white-space: nowrap; }
.otbody { border: none; }
.otd { padding: 4px 10px; text-align: right; white-space: nowrap; }
/* The row number stands apart from the first column. */
.otable:has(.oth:first-child:empty) .otbody .otr > .otd:first-child { text-align: left; color: #616161;
  border-right: 1px solid #d0d0d0; }
.striped .otbody .otr:nth-child(odd) { background-color: #f5f5f5; }
.striped .otbody .otr:nth-child(even) { background-color: #ffffff; }
.otr.hightlight, .striped .otbody .otr.hightlight { background-color: #fff3c4; font-weight: bold; }
.otr.grey, .striped .otbody .otr.grey { color: #a0a0a0; }
.divider { border-top: 1px solid #d0d0d0; margin: 8px 0; width: 100%; }
.notification { padding: 8px 12px; margin: 6px 0; border-radius: 3px; border-left: 4px solid; }
.notification.info { background-color: #e8f1fb; border-color: #3a7bd5; color: #1d3f6e; }
.notification.warn { background-color: #fdf3e3; border-color: #e69a1c; color: #6b4508; }
</style>
)css";

}  // namespace

// The bare word css becomes part of the init function's name, PyInit_css, which Python looks up
// from the last part of the module's import name. Renaming the module therefore means changing
// this word and the built extension's file name together, or the import fails. The body runs when
// the module is first imported, not each time a board is shown, and later imports reuse the loaded
// module. A std::exception thrown in the body reaches Python as an ImportError, so the importer
// never receives a module with only part of its attributes set.
PYBIND11_MODULE(css, m) {
    // Despite its name, the value is no class name but a whole HTML element, from the opening
    // style tag to the closing one and a final newline. It has to be output as HTML: escaped or
    // printed as plain text, it would show up as words and style nothing. pybind11 decodes the
    // literal as UTF-8 up to its terminating null and makes a Python string of its own, so any
    // non-ASCII character added to the sheet must be stored as UTF-8. The CSS comments inside the
    // literal are part of the text and travel to the page with the rules. An edit to the sheet
    // shows only after a rebuild and a fresh import.
    m.attr("css_class") = pybind11::str(kStyleSheet);
    // The name is given here a second time as a plain string, and the compiler does not tie it to
    // the attribute set above. Renaming or adding an attribute means editing both lines, since a
    // mismatch still compiles. The call comes after the assignment, so the attribute it names
    // already exists on the module by then.
    orvex::glue::set_public_names(m, {"css_class"});
}
