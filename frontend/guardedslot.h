// An exception that leaves a Qt slot ends the program, so every handler of
// the window runs inside this guard, which shows the error instead.
#pragma once

#include <functional>
#include <utility>

class QWidget;

void RunGuarded(QWidget* parent, const std::function<void()>& body);

// A slot (for connect) that runs body under the guard; the signal's
// arguments are dropped, handlers read the controls themselves.
template <class Body>
auto Guarded(QWidget* parent, Body body) {
  return [parent, body = std::move(body)]() { RunGuarded(parent, body); };
}
