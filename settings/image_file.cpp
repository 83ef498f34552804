/*
 * Loads a whole file into a fixed buffer, over a background of 0xFF, or refuses it. LoadImageFile
 * empties the noted path first and sets it last, so a load that stops early leaves no path behind.
 * The size rule runs twice, on the size the file system reports and on the bytes read, and both
 * refusals use the same message box.
 */
#include "settings/image_file.h"

#include "platform/erased_memory.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/ui/message_box.h"
#include "support/bytebuf.h"
#include "support/files.h"

namespace {

constexpr const char* kWarningCaption = "Warning";
constexpr const char* kWarningCaptionCn = "警告";

std::string Format(const char* format, const std::string& path, uint64_t needed, uint32_t size)
{
    char text[512];
    std::snprintf(text, sizeof text, format, path.c_str(), static_cast<unsigned long long>(needed),
                  static_cast<unsigned>(size));
    return text;
}

void SetHeldFile(const ImageBufferRef& buffer, const std::string& path)
{
    if (buffer.file)
        *buffer.file = path;
}

// The padded length has to fit: 4097 bytes need 8192, so a buffer of 8191 refuses them. Length 0
// fits even a buffer of size 0.
bool FitsBuffer(uint64_t length, uint32_t size)
{
    return AlignUp(length, kImageAlignMax) <= size;
}

}  // namespace

void ShowImageDoesNotFit(const std::string& path, uint64_t needed, uint32_t size, bool chinese)
{
    if (chinese)
        UiMessageBox(Format("镜像文件 %s 需要 %llu 字节, 超出镜像缓冲区的 %u 字节 (INI \"fileBufSz\"), 未加载!",
                            path, needed, size),
                     kWarningCaptionCn, UI_MB_OK | UI_MB_ICONERROR);
    else
        UiMessageBox(Format("Image file %s needs %llu bytes, more than the image buffer's %u bytes "
                            "(INI \"fileBufSz\"); it was not loaded!",
                            path, needed, size),
                     kWarningCaption, UI_MB_OK | UI_MB_ICONERROR);
}

ImageLoad LoadImageFile(const ImageBufferRef& target, const std::string& path, bool chinese)
{
    ImageBufferRef buffer = target;
    if (!buffer.data)
        buffer.size = 0;  // no buffer holds nothing
    SetHeldFile(buffer, {});
    // 0xFF beyond the image, as an erased flash reads; pages no one wrote are not touched.
    ErasedFill(buffer.data, buffer.size);

    // The size first, so that a file far too large is refused without reading it.
    std::error_code ec;
    const uint64_t fileSize = std::filesystem::file_size(path, ec);
    // An error getting the size does not end the load; the read below decides whether the file is
    // unreadable.
    if (!ec && !FitsBuffer(fileSize, buffer.size)) {
        ShowImageDoesNotFit(path, AlignUp(fileSize, kImageAlignMax), buffer.size, chinese);
        return {IMAGE_TOO_LARGE, 0};
    }

    // Ask for one byte more than fits, in case the file grew since.
    uint32_t length = buffer.size < UINT32_MAX ? buffer.size + 1 : buffer.size;
    CByteBuf block(ReadFileAlloc(&length, path));
    if (!block)
        return {IMAGE_UNREADABLE, 0};
    // With a buffer of 4096, a file grown to 4097 bytes pads to 8192 and is refused here.
    if (!FitsBuffer(length, buffer.size)) {
        ShowImageDoesNotFit(path, AlignUp(length, kImageAlignMax), buffer.size, chinese);
        return {IMAGE_TOO_LARGE, 0};
    }
    // With a null buffer an empty file still gets here, and memcpy must not be given a null
    // pointer.
    if (length)
        std::memcpy(buffer.data, block.Get(), length);
    SetHeldFile(buffer, path);
    return {IMAGE_LOADED, length};
}
