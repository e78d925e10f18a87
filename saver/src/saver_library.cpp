// The recording backend's entry points are added here as the API layer is built.
namespace nyra::saver {
[[maybe_unused]] static constexpr const char *kLibraryName = "libNyraSaver";
}
