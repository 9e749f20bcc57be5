// The validation tab's text goes both ways: what the user types is handed to
// the view model (UIApp::onValidationLogEdited on the event thread), which
// stores it in validationLog, and every value of validationLog comes back to
// the widget. ValidationEchoes holds the texts handed over whose echo has not
// come back yet, and tells a value coming back whether it is such an echo,
// to be left out of the widget (which may hold newer typing by then), or
// news (a pass's report), to be shown.
//
// The widget hears only the latest value when several arrive together, so an
// echo also stands for the texts handed over before it. A text typed twice
// (typing undone, say) is taken for the older of the two: the newer one's
// echo may still be on its way and must not come back as news.
//
// Threads: none of its own; the window calls it on the GUI thread only.
#pragma once

#include <deque>
#include <functional>
#include <string>

namespace ui {

class ValidationEchoes {
 public:
  // Puts a text into the widget, which tells Edited of it as for typing.
  using Show = std::function<void(const std::string&)>;

  // The widget's text changed to `text`: true when it is the user's, to be
  // handed to the view model; false while Arrived is showing a value.
  bool Edited(const std::string& text);

  // The view model's value came back. An echo of typing is not shown and
  // ends the wait for it and for the texts before it; anything else is shown
  // through `show` and ends every wait: the echoes of the typing it replaces
  // are news when they come.
  void Arrived(const std::string& value, const Show& show);

  // How many texts handed over have not come back yet.
  std::size_t Pending() const { return sent_.size(); }

 private:
  std::deque<std::string> sent_;
  bool showing_ = false;
};

}  // namespace ui
