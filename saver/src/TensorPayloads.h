#ifndef NYRA_SAVER_TENSORPAYLOADS_H
#define NYRA_SAVER_TENSORPAYLOADS_H

// The client data that the declarations of a block read back from the data file, gathered while the block is
// composed and handed to the call's recording only once the whole block is ready.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nyra::saver {

// Bytes of client memory that the generated program reads as elements of elementSize; a partial last element
// is completed with zeros in the data file, so the array the program declares covers every byte.
struct PendingPayload {
    const void *data;
    uint64_t bytes;
    uint32_t elementSize;
};
using PayloadList = std::vector<PendingPayload>;

// Turns an identifier a writer wants to declare into the one it may declare: the same unless the output file
// already declares it. Writers given none declare their names as they are.
using NameClaim = std::function<std::string(const std::string &)>;
inline std::string claimed(const NameClaim *claim, const std::string &name) {
    return claim != nullptr && *claim ? (*claim)(name) : name;
}

} // namespace nyra::saver

#endif
