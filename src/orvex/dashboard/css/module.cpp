// orvex.dashboard.css: the boards' style sheet, as the text of a <style> element.
#include <pybind11/pybind11.h>

namespace {

constexpr const char* kStyleSheet = R"css(<style>
.otable { border-collapse: collapse; border: none; font-size: 13px; margin: 4px 0; }
.othead { border-bottom: 1px solid #9e9e9e; }
.otr { border: none; }
.oth { padding: 4px 10px; text-align: right; font-weight: bold; white-space: nowrap; }
.otbody { border: none; }
.otd { padding: 4px 10px; text-align: right; white-space: nowrap; }
.striped .otbody .otr:nth-child(odd) { background-color: #f5f5f5; }
.striped .otbody .otr:nth-child(even) { background-color: #ffffff; }
.otr.hightlight, .striped .otbody .otr.hightlight { background-color: #fff3c4; font-weight: bold; }
.otr.grey, .striped .otbody .otr.grey { color: #a0a0a0; }
.divider { border-top: 1px solid #d0d0d0; margin: 8px 0; width: 100%; }
.notification { padding: 8px 12px; margin: 6px 0; border-radius: 3px; border-left: 4px solid; }
.notification.info { background-color: #e8f1fb; border-color: #3a7bd5; color: #1d3f6e; }
.notification.warn { background-color: #fdf3e3; border-color: #e69a1c; color: #6b4508; }
.fix-img img { max-width: 100%; height: auto; }
</style>
)css";

}  // namespace

PYBIND11_MODULE(css, m) {
    m.attr("css_class") = pybind11::str(kStyleSheet);
}
