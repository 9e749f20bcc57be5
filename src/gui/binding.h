// Binding of a widget to an observable of the view model. The observable may
// change on any thread; the widget is only touched on the GUI thread.
//
// A change posts one update to the GUI thread, which reads the latest value
// there, so a burst of changes costs one update and the widget always ends on
// the last value. An update that arrives after the widget is gone does
// nothing.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <atomic>
#include <memory>

#include "common/observable.h"

namespace gui {

// Calls `apply(widget, value)` with the current value now, on the GUI thread,
// and again after every change. The observable must outlive the widget.
template <typename T, typename W, typename Apply>
void Bind(common::Observable<T>& source, W* widget, Apply apply) {
  const QPointer<W> guard(widget);
  auto pending = std::make_shared<std::atomic<bool>>(false);
  // Subscribed before the first read, so no change can fall in between.
  source.Subscribe([&source, guard, pending, apply](const T&) {
    if (pending->exchange(true)) return;  // the update on its way reads this value too
    // The application object, not the widget, receives the call: the widget
    // may be deleted on the GUI thread while this runs elsewhere.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&source, guard, pending, apply] {
          pending->store(false);
          if (W* w = guard.data()) apply(w, source.Get());
        },
        Qt::QueuedConnection);
  });
  apply(widget, source.Get());
}

}  // namespace gui
