// The thread component lands here.
namespace vq::workthread {
int WorkThreadPlaceholder() { return 0; }
}  // namespace vq::workthread
