/*
 * Turns an ELF file into a stub image by merging its loadable sections into at most two contiguous
 * parts, code and data, and throws FatalError when that cannot be done.
 */
#include "romlink/flasher/Flasher.h"
#include "romlink/image/Elf.h"

namespace romlink::flasher {

StubImagePtr stub_from_elf(const Bytes& file) {
    namespace img = romlink::image;
    img::ElfFile elf;
    try {
        elf = img::read_elf(file);
    } catch (const std::exception& e) {
        throw FatalError(std::string("not a readable ELF file (") + e.what() + ").");
    }
    auto stub = std::make_shared<StubImage>();
    stub->entry = elf.entry;
    for (const img::ElfSection& s : elf.sections) {
        if (!s.loadable())
            continue;
        const bool code = s.flags & img::SHF_EXECINSTR;
        std::optional<Bytes>& part = code ? stub->text : stub->data;
        uint32_t& start = code ? stub->text_start : stub->data_start;
        if (!part) {
            part = s.data;
            start = s.addr;
        } else if (s.addr >= start + part->size() && s.addr - (start + part->size()) < 0x10000) {
            // The gap is filled with zeros so that an offset in the part still matches its
            // address: a part of 0x10 bytes at 0x1000 followed by a section at 0x1018 gets 8 zeros
            // first.
            part->append(s.addr - (start + part->size()), '\0');
            *part += s.data;
        } else {
            throw FatalError(std::string("its ") + (code ? "code" : "data") +
                             " sections must be in address order and close together.");
        }
    }
    if (!stub->text)
        throw FatalError("it has no code.");
    return stub;
}

} // namespace romlink::flasher
