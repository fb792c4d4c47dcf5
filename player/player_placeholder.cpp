// The preview player lands here; the library exists so the front end can link it already.
namespace vq::player {
int PlayerPlaceholder() { return 0; }
}  // namespace vq::player
