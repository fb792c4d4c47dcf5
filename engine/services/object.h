// Root of the engine's classes that appear as the sender of an event.
#pragma once

class TObject {
 public:
  virtual ~TObject() = default;
};
