// The output-format presets land here.
namespace vq::presets {
int PresetsPlaceholder() { return 0; }
}  // namespace vq::presets
