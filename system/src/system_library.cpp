// The system provider's entry points are added here as the context-binary reader is built.
namespace nyra::system {
[[maybe_unused]] static constexpr const char *kLibraryName = "libNyraSystem";
}
