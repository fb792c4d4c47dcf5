// A drop-down list as the presets and the batch driver see it: the user can
// only choose among the items; its text is the selected item's, or empty.
#pragma once

#include <string>
#include <vector>

class TChoiceBox {
 public:
  virtual ~TChoiceBox() = default;
  virtual void Clear() = 0;
  // Adding never changes the selection (a fresh list has none).
  virtual void Add(const std::string& text) = 0;
  // An index outside the items selects nothing (-1).
  virtual void Select(int index) = 0;
  virtual int ItemIndex() const = 0;
  virtual int Count() const = 0;
  virtual std::string ItemText(int index) const = 0;
  std::string Text() const {
    const int index = ItemIndex();
    return index >= 0 ? ItemText(index) : std::string();
  }
  void AddItems(const std::vector<std::string>& items) {
    for (const std::string& item : items) Add(item);
  }
};

// The in-memory list, for tests and for code that runs without a window.
class TMemoryChoiceBox : public TChoiceBox {
 public:
  void Clear() override {
    items_.clear();
    index_ = -1;
  }
  void Add(const std::string& text) override { items_.push_back(text); }
  void Select(int index) override { index_ = (index >= 0 && index < Count()) ? index : -1; }
  int ItemIndex() const override { return index_; }
  int Count() const override { return int(items_.size()); }
  std::string ItemText(int index) const override {
    return (index >= 0 && index < Count()) ? items_[size_t(index)] : std::string();
  }

 private:
  std::vector<std::string> items_;
  int index_ = -1;
};
