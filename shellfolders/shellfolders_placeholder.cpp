// The folder-browse dialog lands here.
namespace vq::shellfolders {
int ShellFoldersPlaceholder() { return 0; }
}  // namespace vq::shellfolders
