// SPDX-License-Identifier: GPL-3.0-or-later
#include "dynlib.h"
#include "exif.h"
#include "failure.h"
#include "formats.h"
#include "job.h"
#include "output.h"
#include "quietstderr.h"
#include "resampler.h"
#include "rowsource.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <libheif/heif.h>

namespace {

/// The functions of libheif this converter uses, resolved when the first HEIF
/// file arrives so that other formats never load libheif and its codecs.
struct Heif
{
    DynamicLibrary lib{"HEIC and AVIF images", {"libheif.so.1"}};
#define HEIF_FUNCTION(name) decltype(&heif_##name) name = DYNLIB_FUNCTION(lib, heif_##name)
    HEIF_FUNCTION(init);
    HEIF_FUNCTION(get_version_number);
    HEIF_FUNCTION(context_alloc);
    HEIF_FUNCTION(context_free);
    HEIF_FUNCTION(context_set_maximum_image_size_limit);
    HEIF_FUNCTION(context_read_from_memory_without_copy);
    HEIF_FUNCTION(context_get_primary_image_handle);
    HEIF_FUNCTION(context_get_encoder_for_format);
    HEIF_FUNCTION(context_encode_image);
    HEIF_FUNCTION(context_add_exif_metadata);
    HEIF_FUNCTION(context_add_XMP_metadata);
    HEIF_FUNCTION(context_write);
    HEIF_FUNCTION(has_compatible_brand);
    HEIF_FUNCTION(main_brand);
    HEIF_FUNCTION(image_handle_release);
    HEIF_FUNCTION(image_handle_get_width);
    HEIF_FUNCTION(image_handle_get_height);
    HEIF_FUNCTION(image_handle_get_ispe_width);
    HEIF_FUNCTION(image_handle_get_ispe_height);
    HEIF_FUNCTION(image_handle_has_alpha_channel);
    HEIF_FUNCTION(image_handle_is_premultiplied_alpha);
    HEIF_FUNCTION(image_handle_get_luma_bits_per_pixel);
    HEIF_FUNCTION(image_handle_get_number_of_metadata_blocks);
    HEIF_FUNCTION(image_handle_get_list_of_metadata_block_IDs);
    HEIF_FUNCTION(image_handle_get_metadata_type);
    HEIF_FUNCTION(image_handle_get_metadata_content_type);
    HEIF_FUNCTION(image_handle_get_metadata_size);
    HEIF_FUNCTION(image_handle_get_metadata);
    HEIF_FUNCTION(image_handle_get_raw_color_profile_size);
    HEIF_FUNCTION(image_handle_get_raw_color_profile);
    HEIF_FUNCTION(image_handle_get_color_profile_type);
    HEIF_FUNCTION(image_handle_get_nclx_color_profile);
    HEIF_FUNCTION(nclx_color_profile_free);
    HEIF_FUNCTION(decoding_options_alloc);
    HEIF_FUNCTION(decoding_options_free);
    HEIF_FUNCTION(decode_image);
    HEIF_FUNCTION(image_create);
    HEIF_FUNCTION(image_release);
    HEIF_FUNCTION(image_add_plane);
    HEIF_FUNCTION(image_get_colorspace);
    HEIF_FUNCTION(image_get_chroma_format);
    HEIF_FUNCTION(image_has_channel);
    HEIF_FUNCTION(image_get_width);
    HEIF_FUNCTION(image_get_height);
    HEIF_FUNCTION(image_get_bits_per_pixel_range);
    HEIF_FUNCTION(image_get_plane_readonly);
    HEIF_FUNCTION(image_get_plane);
    HEIF_FUNCTION(image_get_nclx_color_profile);
    HEIF_FUNCTION(image_set_nclx_color_profile);
    HEIF_FUNCTION(image_set_raw_color_profile);
    HEIF_FUNCTION(image_set_premultiplied_alpha);
    HEIF_FUNCTION(encoder_release);
    HEIF_FUNCTION(encoder_set_lossy_quality);
    HEIF_FUNCTION(encoder_set_parameter_string);
    HEIF_FUNCTION(encoder_set_parameter_integer);
    HEIF_FUNCTION(encoding_options_alloc);
    HEIF_FUNCTION(encoding_options_free);
#undef HEIF_FUNCTION

    Heif()
    {
        // Registers the built-in codecs; harmless where they need no registration.
        init(nullptr);
    }
};

const Heif& heif()
{
    static const Heif functions;
    return functions;
}

/// No side over this many pixels: libheif refuses such an image while it reads the
/// boxes, before any pixel buffer exists (and HEVC and AV1 pictures stop far below).
constexpr int kMaxSide = 1 << 15;

/// Lossy HEIF keeps no record of its quality: shrunk images start at this
/// point of libheif's 0-100 scale and step down until they are no heavier per
/// pixel than the source (see README.md).
constexpr int kStartQuality = 50;
constexpr int kQualityStep = 15;
constexpr int kLowestQuality = 20;
/// Processor time a file may take: a step down is not taken when it would end past this
/// (the smallest picture so far is written).
constexpr double kTimeBudgetSeconds = 5.0;

[[noreturn]] void failWith(const heif_error& error, const char* doing)
{
    std::string message = error.message ? error.message : "unknown error";
    // The failure is reported on one line, whatever libheif's message holds.
    for (char& c : message)
        if (c == '\n' || c == '\r')
            c = ' ';
    while (!message.empty() && message.back() == ' ')
        message.pop_back();
    std::string reason = std::string(doing) + ": " + message;
    if (error.code == heif_error_Memory_allocation_error && error.subcode == heif_suberror_Security_limit_exceeded)
        fail(ExitTooLarge, "the image is too large (" + reason + ")");
    if (error.code == heif_error_Memory_allocation_error)
        throw std::bad_alloc();
    if (error.code == heif_error_Unsupported_feature || error.code == heif_error_Unsupported_filetype)
        fail(ExitUnsupported, reason);
    if (error.code == heif_error_Encoder_plugin_error || error.code == heif_error_Encoding_error)
        fail(ExitCannotWrite, reason);
    fail(ExitBadInput, "corrupt HEIF data (" + reason + ")");
}

void check(const heif_error& error, const char* doing)
{
    if (error.code != heif_error_Ok)
        failWith(error, doing);
}

struct ContextDeleter
{
    void operator()(heif_context* p) const { heif().context_free(p); }
};
struct HandleDeleter
{
    void operator()(heif_image_handle* p) const { heif().image_handle_release(p); }
};
struct ImageDeleter
{
    void operator()(heif_image* p) const { heif().image_release(p); }
};
struct EncoderDeleter
{
    void operator()(heif_encoder* p) const { heif().encoder_release(p); }
};
struct NclxDeleter
{
    void operator()(heif_color_profile_nclx* p) const { heif().nclx_color_profile_free(p); }
};
using Context = std::unique_ptr<heif_context, ContextDeleter>;
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;
using Image = std::unique_ptr<heif_image, ImageDeleter>;
using Encoder = std::unique_ptr<heif_encoder, EncoderDeleter>;
using Nclx = std::unique_ptr<heif_color_profile_nclx, NclxDeleter>;

Context newContext()
{
    Context context(heif().context_alloc());
    if (!context)
        throw std::bad_alloc();
    return context;
}

/// An nclx colour description from `get`, or none. libheif can fail after it
/// allocated the profile (an unknown value in it), so what it hands out is freed either way.
template<typename Get, typename From> Nclx nclxOf(Get get, From* from)
{
    heif_color_profile_nclx* profile = nullptr;
    const heif_error error = get(from, &profile);
    Nclx owned(profile);
    if (error.code != heif_error_Ok)
        owned.reset();
    return owned;
}

/// What is carried from the source to the shrunk image besides pixels.
struct Metadata
{
    std::vector<uint8_t> exif; ///< from the TIFF header on
    std::vector<uint8_t> xmp;
    std::vector<uint8_t> icc;
    Nclx nclx;

    size_t bytes() const { return exif.size() + xmp.size() + icc.size(); }

    /// Reads the metadata of the primary image; its EXIF orientation becomes 1, as the pixels are
    /// written upright (the container's transforms applied).
    void read(heif_image_handle* handle)
    {
        const Heif& h = heif();
        const int count = h.image_handle_get_number_of_metadata_blocks(handle, nullptr);
        std::vector<heif_item_id> ids(size_t(std::max(count, 0)));
        h.image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), count);
        for (heif_item_id id : ids) {
            const std::string type = h.image_handle_get_metadata_type(handle, id);
            const std::string contentType = h.image_handle_get_metadata_content_type(handle, id);
            std::vector<uint8_t> data(h.image_handle_get_metadata_size(handle, id));
            if (data.empty() || h.image_handle_get_metadata(handle, id, data.data()).code != heif_error_Ok)
                continue;
            if (type == "Exif" && exif.empty()) {
                if (const size_t start = exifBoxStart(data.data(), data.size()))
                    exif.assign(data.begin() + long(start), data.end());
            } else if (type == "mime" && contentType == "application/rdf+xml" && xmp.empty()) {
                xmp = std::move(data);
            }
        }
        if (!exif.empty())
            setExifOrientation(exif.data(), exif.size(), 1);
        const heif_color_profile_type profile = h.image_handle_get_color_profile_type(handle);
        if (profile == heif_color_profile_type_prof || profile == heif_color_profile_type_rICC) {
            icc.resize(h.image_handle_get_raw_color_profile_size(handle));
            if (!icc.empty() && h.image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok)
                icc.clear();
        }
        nclx = nclxOf(h.image_handle_get_nclx_color_profile, handle);
    }
};

/// One plane of samples: 8-bit in bytes, deeper samples in native-endian 16-bit words.
struct Plane
{
    heif_channel channel;
    const uint8_t* data = nullptr;
    uint8_t* out = nullptr;
    int stride = 0;
    int width = 0;
    int height = 0;
    int bits = 8;
};

Plane planeOf(heif_image* image, heif_channel channel)
{
    const Heif& h = heif();
    Plane plane;
    plane.channel = channel;
    plane.width = h.image_get_width(image, channel);
    plane.height = h.image_get_height(image, channel);
    plane.bits = h.image_get_bits_per_pixel_range(image, channel);
    plane.data = h.image_get_plane_readonly(image, channel, &plane.stride);
    if (!plane.data || plane.width <= 0 || plane.height <= 0 || plane.bits < 1 || plane.bits > 16)
        fail(ExitBadInput, "corrupt HEIF data (a colour plane is missing)");
    return plane;
}

/// The size of a plane of the output: chroma planes keep the source's subsampling.
void scalePlaneSize(const Plane& source, const Size& sourceSize, const Size& target, int& width, int& height)
{
    width = source.width == sourceSize.width ? target.width : (target.width + 1) / 2;
    height = source.height == sourceSize.height ? target.height : (target.height + 1) / 2;
}

/// Resamples one plane into `out` (of the output image). When `alpha` (a plane of
/// the same size) is given, the samples are weighted by it so that the colour of
/// transparent pixels does not bleed into the visible ones.
void resamplePlane(const Plane& in, const Plane* alpha, Plane& out)
{
    const bool deep = in.bits > 8;
    const int max = (1 << in.bits) - 1;
    const int outMax = (1 << out.bits) - 1;
    const int alphaMax = alpha ? (1 << alpha->bits) - 1 : 1;
    RowLayout layout;
    layout.width = in.width;
    layout.height = in.height;
    layout.channels = alpha ? 2 : 1;
    layout.alpha = alpha != nullptr;
    layout.sixteenBit = deep || (alpha && alpha->bits > 8);
    const bool wide = layout.sixteenBit;

    // Deep samples are stretched to the full 16 bits (the resampler's scale for
    // alpha) on the way in and back to their own depth on the way out.
    auto widen = [](unsigned v, int m) { return uint16_t((v * 65535u + unsigned(m) / 2) / unsigned(m)); };
    auto narrow = [](unsigned v, int m) { return uint16_t((v * unsigned(m) + 32767u) / 65535u); };

    int y = 0;
    Resampler resampler(layout, out.width, out.height, [&](const void* row) {
        uint8_t* line = out.out + size_t(out.stride) * size_t(y++);
        if (!wide && out.bits == 8) {
            const uint8_t* s = static_cast<const uint8_t*>(row);
            for (int x = 0; x < out.width; ++x)
                line[x] = s[x * layout.channels];
        } else if (!wide) {
            const uint8_t* s = static_cast<const uint8_t*>(row);
            uint16_t* d = reinterpret_cast<uint16_t*>(line);
            for (int x = 0; x < out.width; ++x)
                d[x] = narrow(s[x * layout.channels] * 257u, outMax);
        } else {
            const uint16_t* s = static_cast<const uint16_t*>(row);
            uint16_t* d = reinterpret_cast<uint16_t*>(line);
            for (int x = 0; x < out.width; ++x)
                d[x] = out.bits > 8 ? narrow(s[x * layout.channels], outMax)
                                    : uint16_t((s[x * layout.channels] + 128) / 257);
        }
    });
    std::vector<uint8_t> row(layout.rowBytes());
    for (int i = 0; i < in.height; ++i) {
        const uint8_t* src = in.data + size_t(in.stride) * size_t(i);
        const uint8_t* a = alpha ? alpha->data + size_t(alpha->stride) * size_t(i) : nullptr;
        if (!wide && !alpha) {
            resampler.push(src);
            continue;
        }
        if (!wide) {
            for (int x = 0; x < in.width; ++x) {
                row[2 * size_t(x)] = src[x];
                row[2 * size_t(x) + 1] = a[x];
            }
        } else {
            uint16_t* d = reinterpret_cast<uint16_t*>(row.data());
            const uint16_t* s16 = reinterpret_cast<const uint16_t*>(src);
            const uint16_t* a16 = reinterpret_cast<const uint16_t*>(a);
            for (int x = 0; x < in.width; ++x) {
                const unsigned v = deep ? std::min<unsigned>(s16[x], unsigned(max)) : src[x];
                d[x * layout.channels] = deep ? widen(v, max) : uint16_t(v * 257);
                if (alpha) {
                    const unsigned av = alpha->bits > 8 ? std::min<unsigned>(a16[x], unsigned(alphaMax)) : a[x];
                    d[x * layout.channels + 1] = widen(av, alphaMax);
                }
            }
        }
        resampler.push(row.data());
    }
}

uint32_t bigEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

/// The first box of this type among the boxes in [begin, end), or nullptr; `size` is its payload's.
const uint8_t* findBox(const uint8_t* begin, const uint8_t* end, const char* type, size_t& size)
{
    while (end - begin >= 8) {
        size_t boxSize = bigEndian32(begin);
        size_t header = 8;
        if (boxSize == 1) {
            if (end - begin < 16)
                return nullptr;
            boxSize = size_t(bigEndian32(begin + 8)) << 32 | bigEndian32(begin + 12);
            header = 16;
        } else if (boxSize == 0) {
            boxSize = size_t(end - begin);
        }
        if (boxSize < header || boxSize > size_t(end - begin))
            return nullptr;
        if (std::memcmp(begin + 4, type, 4) == 0) {
            size = boxSize - header;
            return begin + header;
        }
        begin += boxSize;
    }
    return nullptr;
}

/// What the converter reads of a HEIF file's item boxes itself, before libheif does: the primary item,
/// the types of the items, the pictures an item is made of (a grid's tiles, its 'dimg' references), the
/// auxiliary pictures of an item (its alpha or depth, 'auxl'), and each item's properties. Missing or
/// broken boxes leave parts of it empty; libheif then judges the file.
struct ItemBoxes
{
    struct Box
    {
        const uint8_t* payload = nullptr;
        size_t size = 0;
        char type[4] = {};
    };

    bool valid = false; ///< a meta box with its primary item
    uint32_t primary = 0;
    std::unordered_map<uint32_t, std::string> types;
    std::unordered_map<uint32_t, std::vector<uint32_t>> parts;
    std::vector<std::pair<uint32_t, uint32_t>> auxiliary; ///< (auxiliary picture, the item it belongs to)
    std::vector<Box> properties;
    std::unordered_map<uint32_t, std::vector<size_t>> propertiesOf; ///< indices into `properties`

    explicit ItemBoxes(const std::vector<uint8_t>& file)
    {
        size_t size = 0;
        const uint8_t* meta = findBox(file.data(), file.data() + file.size(), "meta", size);
        if (!meta || size < 4)
            return;
        const uint8_t* metaEnd = meta + size;
        const uint8_t* pitm = findBox(meta + 4, metaEnd, "pitm", size);
        if (!pitm || size < 6 || (pitm[0] != 0 && size < 8))
            return;
        primary = pitm[0] == 0 ? uint32_t(pitm[4]) << 8 | pitm[5] : bigEndian32(pitm + 4);
        valid = true;

        if (const uint8_t* iinf = findBox(meta + 4, metaEnd, "iinf", size); iinf && size >= 8) {
            for (const Box& infe : children(iinf + (iinf[0] == 0 ? 6 : 8), iinf + size)) {
                if (std::memcmp(infe.type, "infe", 4) != 0 || infe.size < 1)
                    continue;
                // Versions 2 and 3 name the item's type: a 16 or 32-bit id, a protection index, the type.
                const size_t idBytes = infe.payload[0] == 2 ? 2 : infe.payload[0] == 3 ? 4 : 0;
                if (idBytes == 0 || infe.size < 4 + idBytes + 2 + 4)
                    continue;
                const uint8_t* at = infe.payload + 4;
                const uint32_t id = number(at, idBytes);
                types[id] = std::string(reinterpret_cast<const char*>(at + 2), 4);
            }
        }
        if (const uint8_t* iref = findBox(meta + 4, metaEnd, "iref", size); iref && size >= 4) {
            const size_t idBytes = iref[0] == 0 ? 2 : 4;
            for (const Box& reference : children(iref + 4, iref + size)) {
                if (reference.size < idBytes + 2)
                    continue;
                const uint8_t* at = reference.payload;
                const uint32_t from = number(at, idBytes);
                const size_t count = number(at, 2);
                const size_t available = (reference.size - idBytes - 2) / idBytes;
                if (std::memcmp(reference.type, "dimg", 4) == 0 && !parts.count(from)) {
                    std::vector<uint32_t>& to = parts[from];
                    for (size_t i = 0; i < std::min(count, available); ++i)
                        to.push_back(number(at, idBytes));
                    declaredParts[from] = count;
                } else if (std::memcmp(reference.type, "auxl", 4) == 0 && count > 0 && available > 0) {
                    auxiliary.emplace_back(from, number(at, idBytes));
                }
            }
        }
        size_t iprpSize = 0;
        const uint8_t* iprp = findBox(meta + 4, metaEnd, "iprp", iprpSize);
        if (!iprp)
            return;
        if (const uint8_t* ipco = findBox(iprp, iprp + iprpSize, "ipco", size))
            properties = children(ipco, ipco + size);
        const uint8_t* ipma = findBox(iprp, iprp + iprpSize, "ipma", size);
        if (!ipma || size < 8)
            return;
        const uint8_t* ipmaEnd = ipma + size;
        const size_t idBytes = ipma[0] < 1 ? 2 : 4;
        const size_t indexBytes = ipma[3] & 1 ? 2 : 1;
        const uint8_t* at = ipma + 4;
        for (uint32_t entries = number(at, 4); entries > 0 && size_t(ipmaEnd - at) >= idBytes + 1; --entries) {
            const uint32_t id = number(at, idBytes);
            const size_t count = *at++;
            if (size_t(ipmaEnd - at) < count * indexBytes)
                break;
            std::vector<size_t>& indices = propertiesOf[id];
            for (size_t i = 0; i < count; ++i) {
                const size_t index = number(at, indexBytes) & (indexBytes == 2 ? 0x7FFF : 0x7F);
                if (index >= 1 && index <= properties.size())
                    indices.push_back(index - 1);
            }
        }
    }

    /// The first property of this type associated with `item`, or nullptr.
    const Box* property(uint32_t item, const char* type) const
    {
        const auto found = propertiesOf.find(item);
        if (found != propertiesOf.end())
            for (size_t index : found->second)
                if (std::memcmp(properties[index].type, type, 4) == 0)
                    return &properties[index];
        return nullptr;
    }

    /// The coded pictures `item` is made of: a grid's or an overlay's tiles, or the item itself.
    std::vector<uint32_t> codedPictures(uint32_t item) const
    {
        const auto found = parts.find(item);
        return found != parts.end() && !found->second.empty() ? found->second : std::vector<uint32_t>{item};
    }

    /// How many pictures `item` says it is made of (its tiles may be fewer in a cut-short file).
    size_t declaredPartCount(uint32_t item) const
    {
        const auto found = declaredParts.find(item);
        return found != declaredParts.end() ? found->second : 0;
    }

private:
    std::unordered_map<uint32_t, size_t> declaredParts;

    static uint32_t number(const uint8_t*& at, size_t bytes)
    {
        uint32_t value = 0;
        for (size_t i = 0; i < bytes; ++i)
            value = value << 8 | *at++;
        return value;
    }

    /// The boxes in [begin, end), up to the first that does not fit.
    static std::vector<Box> children(const uint8_t* begin, const uint8_t* end)
    {
        std::vector<Box> boxes;
        while (end - begin >= 8) {
            const size_t boxSize = bigEndian32(begin);
            if (boxSize < 8 || boxSize > size_t(end - begin))
                break;
            Box box{begin + 8, boxSize - 8, {}};
            std::memcpy(box.type, begin + 4, 4);
            boxes.push_back(box);
            begin += boxSize;
        }
        return boxes;
    }
};

/// The item type (such as "hvc1") of the file's primary item, or "" where the boxes do not tell.
std::string primaryItemType(const ItemBoxes& items)
{
    const auto found = items.types.find(items.primary);
    return items.valid && found != items.types.end() ? found->second : std::string();
}

/// A grid of many small tiles costs more than its pixels: libheif 1.15 decodes the tiles one after another,
/// each with a decoder set up anew (about 1.4 ms a tile on this program's reference machine, as much as
/// about 16384 pixels take), and decodes every tile whole, also where it lies off the canvas. Decoding takes
/// about 75 ns a pixel (HEVC and AV1 alike), so the pixels decoded plus those a tile's set-up is worth are
/// held to this (about 5 s), and a grid to this many tiles (phones write at most a few hundred).
constexpr long long kMaxDecodingCost = 64'000'000;
constexpr long long kTileSetUpCost = 16384;
constexpr size_t kMaxTiles = 1024;
/// Writing HEVC takes x265 about three times as long a pixel as decoding it; AV1 (at the speed libheif
/// sets for libaom) takes less time but about 19 bytes a pixel written, and counts twice. Decoding and
/// writing together are held to this: about 5 s (a 48 MP phone grid shrunk to half takes 3.7 s, 90 M;
/// at full size 7.9 s), and for AV1 about 1.1 GB.
constexpr long long kMaxCodingCost = 120'000'000;

/// Refuses, before anything is decoded, a picture that would take too long to decode and write at
/// `target`: a large one kept at full size or enlarged.
void checkCodingCost(long long decodingCost, const Size& target, bool av1)
{
    const long long written = (long long)target.width * target.height;
    if (decodingCost + written * (av1 ? 2 : 3) > kMaxCodingCost)
        fail(ExitTooLarge,
             "the image is too large to write at this size (" + std::to_string((written + 500'000) / 1'000'000)
                 + " megapixels written from " + std::to_string((decodingCost + 500'000) / 1'000'000)
                 + " decoded; writing counts " + (av1 ? "twice" : "three times")
                 + " as much as decoding, and the limit is " + std::to_string(kMaxCodingCost / 1'000'000)
                 + " megapixels)");
}

/// Refuses, before anything is decoded, a primary picture whose coded pictures (the tiles of a grid or an
/// overlay, or itself, and those of its alpha and other auxiliary pictures, which libheif decodes with it)
/// cost more to decode than the limits above. Their sizes come from their `ispe` properties, which libheif
/// checks against the coded pictures. Returns that cost.
long long checkDecodingCost(const ItemBoxes& items)
{
    if (!items.valid)
        return 0;
    std::vector<uint32_t> pictures;
    auto add = [&](uint32_t item) {
        if (const size_t count = items.declaredPartCount(item); count > kMaxTiles)
            fail(ExitTooLarge,
                 "the image is too large (a grid of " + std::to_string(count) + " pictures; the limit is "
                     + std::to_string(kMaxTiles) + ")");
        for (uint32_t picture : items.codedPictures(item))
            pictures.push_back(picture);
    };
    add(items.primary);
    for (const auto& [picture, of] : items.auxiliary)
        if (of == items.primary)
            add(picture);

    long long cost = 0;
    for (uint32_t picture : pictures) {
        long long area = 0;
        if (const ItemBoxes::Box* ispe = items.property(picture, "ispe"); ispe && ispe->size >= 12)
            // Held just past the limit: a file's sides multiply, and a grid sums, beyond any integer.
            area = (long long)std::min<unsigned long long>((unsigned long long)bigEndian32(ispe->payload + 4)
                                                               * bigEndian32(ispe->payload + 8),
                                                           kMaxDecodingCost + 1);
        cost += area + kTileSetUpCost;
    }
    if (cost > kMaxDecodingCost)
        fail(ExitTooLarge,
             "the image is too large to decode (" + std::to_string(pictures.size()) + " coded pictures, "
                 + std::to_string((cost - kTileSetUpCost * (long long)pictures.size() + 500'000) / 1'000'000)
                 + " megapixels, each picture counting as " + std::to_string(kTileSetUpCost)
                 + " pixels more; the limit is " + std::to_string(kMaxDecodingCost / 1'000'000) + " megapixels)");
    return cost;
}

/// Called when libheif cannot read the file: a primary picture of a kind libheif 1.15 does not know
/// (it then reports the file as broken) is refused as not supported.
void refuseUnknownPictureKind(const ItemBoxes& items)
{
    const std::string type = primaryItemType(items);
    if (type.empty() || type == "hvc1" || type == "av01" || type == "grid" || type == "iden" || type == "iovl")
        return;
    if (type == "unci")
        fail(ExitUnsupported, "uncompressed HEIF images are not supported");
    std::string printable;
    for (char c : type)
        printable += c >= 0x20 && c < 0x7F ? c : '?';
    fail(ExitUnsupported, "HEIF pictures of the kind '" + printable + "' are not supported");
}

/// The chroma the primary picture was coded with, from the HEVC or AV1 configuration of its first coded
/// picture (a phone's grid tiles all share one); a file that does not associate one gives the first in
/// the file. libheif 1.15 tells it only by decoding, and then as 4:4:4 unless asked for another.
heif_chroma codedChroma(const ItemBoxes& items)
{
    if (!items.valid)
        fail(ExitBadInput, "corrupt HEIF data (no meta box)");
    if (items.properties.empty())
        fail(ExitBadInput, "corrupt HEIF data (no item properties)");
    const uint32_t first = items.codedPictures(items.primary).front();
    auto firstInFile = [&](const char* type) -> const ItemBoxes::Box* {
        for (const ItemBoxes::Box& box : items.properties)
            if (std::memcmp(box.type, type, 4) == 0)
                return &box;
        return nullptr;
    };
    const ItemBoxes::Box* hvcc = items.property(first, "hvcC");
    const ItemBoxes::Box* av1c = items.property(first, "av1C");
    if (!hvcc && !av1c) {
        hvcc = firstInFile("hvcC");
        av1c = hvcc ? nullptr : firstInFile("av1C");
    }
    if (hvcc && hvcc->size > 16) {
        switch (hvcc->payload[16] & 3) {
        case 0: return heif_chroma_monochrome;
        case 1: return heif_chroma_420;
        case 2: return heif_chroma_422;
        default: return heif_chroma_444;
        }
    }
    if (av1c && av1c->size > 2) {
        const uint8_t flags = av1c->payload[2];
        const bool mono = flags & 0x10, x = flags & 0x08, y = flags & 0x04;
        return mono ? heif_chroma_monochrome : x && y ? heif_chroma_420 : x ? heif_chroma_422 : heif_chroma_444;
    }
    fail(ExitUnsupported, "only HEVC (HEIC) and AV1 (AVIF) pictures are supported");
}

/// The bytes of coded pictures in a HEIF file: its media data less the
/// metadata carried in it, so that the boxes around them do not count.
size_t codedBytes(const std::vector<uint8_t>& file, const Metadata& metadata)
{
    size_t total = 0, size = 0;
    const uint8_t* at = file.data();
    const uint8_t* end = file.data() + file.size();
    while (const uint8_t* mdat = findBox(at, end, "mdat", size)) {
        total += size;
        at = mdat + size;
    }
    return total - std::min(total, metadata.bytes());
}

/// The source as decoded, in its own colour space, chroma and depth.
struct Source
{
    Image image;
    heif_colorspace colourspace;
    heif_chroma chroma;
    std::vector<Plane> planes; ///< colour planes, then alpha if any
    bool alpha = false;
};

/// Decodes the picture with the container's rotation, mirroring and cropping applied:
/// the output is written as a viewer shows the source.
Image decodeAsShown(heif_image_handle* handle, heif_colorspace colourspace, heif_chroma chroma)
{
    const Heif& h = heif();
    std::unique_ptr<heif_decoding_options, decltype(h.decoding_options_free)> options(h.decoding_options_alloc(),
                                                                                      h.decoding_options_free);
    if (!options)
        throw std::bad_alloc();
    options->ignore_transformations = 0;
    heif_image* decoded = nullptr;
    check(h.decode_image(handle, &decoded, colourspace, chroma, options.get()), "cannot decode the image");
    return Image(decoded);
}

/// RGB coded as it is (matrix coefficients 0, 4:4:4, as lossless AVIF is): libheif 1.15 hands such a
/// picture over as YCbCr only after converting it with another matrix, so its G, B and R planes are
/// taken instead and kept in the places the identity matrix gives them (Y, Cb, Cr).
Source decodeIdentity(heif_image_handle* handle)
{
    const Heif& h = heif();
    Source source;
    source.image = decodeAsShown(handle, heif_colorspace_RGB, heif_chroma_444);
    heif_image* decoded = source.image.get();
    if (h.image_get_colorspace(decoded) != heif_colorspace_RGB || h.image_get_chroma_format(decoded) != heif_chroma_444)
        fail(ExitUnsupported, "this kind of HEIF colour is not supported");
    source.colourspace = heif_colorspace_YCbCr;
    source.chroma = heif_chroma_444;
    const std::pair<heif_channel, heif_channel> places[] = {
        {heif_channel_G, heif_channel_Y}, {heif_channel_B, heif_channel_Cb}, {heif_channel_R, heif_channel_Cr}};
    for (const auto& [from, to] : places) {
        source.planes.push_back(planeOf(decoded, from));
        source.planes.back().channel = to;
    }
    source.alpha = h.image_has_channel(decoded, heif_channel_Alpha);
    if (source.alpha)
        source.planes.push_back(planeOf(decoded, heif_channel_Alpha));
    return source;
}

Source decode(heif_image_handle* handle, heif_chroma chroma)
{
    const Heif& h = heif();
    // Greyscale too is asked for as YCbCr: libheif 1.15 cannot hand a greyscale HEVC picture over as monochrome.
    Source source;
    source.image = decodeAsShown(handle, heif_colorspace_YCbCr, chroma);
    heif_image* decoded = source.image.get();
    source.chroma = h.image_get_chroma_format(decoded);
    if (h.image_get_colorspace(decoded) != heif_colorspace_YCbCr || source.chroma != chroma)
        fail(ExitUnsupported, "this kind of HEIF colour is not supported");
    std::vector<heif_channel> channels = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    source.colourspace = heif_colorspace_YCbCr;
    if (chroma == heif_chroma_monochrome) {
        channels = {heif_channel_Y};
        source.colourspace = heif_colorspace_monochrome;
    }
    source.alpha = h.image_has_channel(decoded, heif_channel_Alpha);
    if (source.alpha)
        channels.push_back(heif_channel_Alpha);
    for (heif_channel channel : channels)
        source.planes.push_back(planeOf(decoded, channel));
    return source;
}

/// The depth a plane is written at. libheif before 1.16 sets up libaom wrongly
/// for 10-bit AV1 (it fails or aborts), so there 10-bit AVIFs are written at
/// 12 bits, the next depth AV1 offers, so that no precision is lost.
int outputBits(int bits, heif_compression_format format)
{
    if (format == heif_compression_AV1 && bits == 10 && heif().get_version_number() < 0x01100000)
        return 12;
    return bits;
}

Image resize(const Source& source, const Size& sourceSize, const Size& target, bool premultiplied,
             heif_compression_format format)
{
    const Heif& h = heif();
    heif_image* created = nullptr;
    check(h.image_create(target.width, target.height, source.colourspace, source.chroma, &created),
          "cannot create the shrunk image");
    Image image(created);
    const Plane* alpha = source.alpha && !premultiplied ? &source.planes.back() : nullptr;
    for (const Plane& in : source.planes) {
        Plane out;
        out.channel = in.channel;
        out.bits = outputBits(in.bits, format);
        scalePlaneSize(in, sourceSize, target, out.width, out.height);
        check(h.image_add_plane(image.get(), in.channel, out.width, out.height, out.bits),
              "cannot create the shrunk image");
        out.out = h.image_get_plane(image.get(), in.channel, &out.stride);
        if (!out.out)
            throw std::bad_alloc();
        const bool weighted = alpha && &in != alpha && in.width == alpha->width && in.height == alpha->height;
        resamplePlane(in, weighted ? alpha : nullptr, out);
    }
    return image;
}

std::vector<uint8_t> encode(heif_image* image, heif_compression_format format, heif_chroma chroma, int quality,
                            const Metadata& metadata)
{
    const Heif& h = heif();
    Context context = newContext();
    heif_encoder* created = nullptr;
    check(h.context_get_encoder_for_format(context.get(), format, &created),
          format == heif_compression_AV1 ? "no AV1 encoder" : "no HEVC encoder");
    Encoder encoder(created);
    check(h.encoder_set_lossy_quality(encoder.get(), quality), "cannot set the quality");
    // libheif converts to the encoder's chroma unless told to keep the image's own.
    const char* chromaName = chroma == heif_chroma_444 ? "444" : chroma == heif_chroma_422 ? "422" : "420";
    if (chroma != heif_chroma_monochrome)
        h.encoder_set_parameter_string(encoder.get(), "chroma", chromaName);
    if (format == heif_compression_HEVC) {
        // On photographs `ultrafast` gives the same size for the same PSNR as `fast`
        // at half the time; only `slow` (libheif's default) is a little better, at 4x.
        h.encoder_set_parameter_string(encoder.get(), "preset", "ultrafast");
    } else {
        h.encoder_set_parameter_integer(encoder.get(), "speed", 8);
        h.encoder_set_parameter_integer(encoder.get(), "threads", 2);
    }

    std::unique_ptr<heif_encoding_options, decltype(h.encoding_options_free)> options(h.encoding_options_alloc(),
                                                                                      h.encoding_options_free);
    if (!options)
        throw std::bad_alloc();
    options->save_two_colr_boxes_when_ICC_and_nclx_available = 1;
    heif_image_handle* written = nullptr;
    check(h.context_encode_image(context.get(), image, encoder.get(), options.get(), &written),
          "cannot encode the image");
    Handle handle(written);
    if (!metadata.exif.empty())
        check(h.context_add_exif_metadata(context.get(), handle.get(), metadata.exif.data(), int(metadata.exif.size())),
              "cannot add the EXIF data");
    if (!metadata.xmp.empty())
        check(h.context_add_XMP_metadata(context.get(), handle.get(), metadata.xmp.data(), int(metadata.xmp.size())),
              "cannot add the XMP data");

    std::vector<uint8_t> bytes;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = [](heif_context*, const void* data, size_t size, void* userdata) {
        auto* into = static_cast<std::vector<uint8_t>*>(userdata);
        const uint8_t* p = static_cast<const uint8_t*>(data);
        into->insert(into->end(), p, p + size);
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
    };
    check(h.context_write(context.get(), &writer, &bytes), "cannot write the image");
    return bytes;
}

/// A HEIF file open on its primary image, whose size is checked before anything is decoded.
struct HeifFile
{
    const Heif& lib = heif(); ///< loaded first: without libheif the file is not worth reading
    std::vector<uint8_t> bytes;
    ItemBoxes items{bytes};
    QuietStderr quiet;
    Context context = newContext();
    Handle handle;
    Size size; ///< as a viewer shows it (after rotation and cropping): the size shrunk
    long long decodingCost = 0; ///< in pixels (see checkDecodingCost)

    explicit HeifFile(FILE* input) : bytes(readWholeInput(input))
    {
        const Heif& h = lib;
        h.context_set_maximum_image_size_limit(context.get(), kMaxSide);
        // Before libheif reads the boxes: reading thousands of tiles' boxes takes it seconds already.
        decodingCost = checkDecodingCost(items);
        if (const heif_error read =
                h.context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr);
            read.code != heif_error_Ok) {
            refuseUnknownPictureKind(items);
            failWith(read, "cannot read the file's structure");
        }
        heif_image_handle* primary = nullptr;
        if (const heif_error found = h.context_get_primary_image_handle(context.get(), &primary);
            found.code != heif_error_Ok) {
            refuseUnknownPictureKind(items);
            failWith(found, "no primary image");
        }
        handle.reset(primary);
        // The stored size is checked too, before anything is decoded.
        checkPixelLimit(h.image_handle_get_ispe_width(handle.get()), h.image_handle_get_ispe_height(handle.get()),
                        "image");
        size = Size{h.image_handle_get_width(handle.get()), h.image_handle_get_height(handle.get())};
    }
};

/// Refuses a picture whose planes would take more than the buffer limit while libheif decodes it:
/// up to three full planes plus alpha at once.
void checkHeifBuffers(const HeifFile& file, bool deep, bool alpha)
{
    checkBufferSize((long long)file.size.width * file.size.height * (deep ? 2 : 1) * (alpha ? 4 : 3));
}

/// A HEIC or AVIF read for another format: decoded to 8-bit RGB(A) as a viewer shows it (the
/// container's transforms applied by libheif), its EXIF orientation set to 1.
class HeifSource : public RowSource
{
public:
    explicit HeifSource(Job& job) : m_file(job.input) { }

    Size size() const override { return m_file.size; }
    CarriedMetadata metadata() override
    {
        Metadata metadata;
        metadata.read(m_file.handle.get());
        CarriedMetadata carried;
        carried.icc = std::move(metadata.icc);
        carried.exif = std::move(metadata.exif);
        carried.xmp = std::move(metadata.xmp);
        return carried;
    }
    SourceRows start(const Size&) override
    {
        const Heif& h = heif();
        heif_image_handle* handle = m_file.handle.get();
        const bool alpha = h.image_handle_has_alpha_channel(handle);
        checkHeifBuffers(m_file, h.image_handle_get_luma_bits_per_pixel(handle) > 8, alpha);
        m_image = decodeAsShown(handle, heif_colorspace_RGB,
                                alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
        heif_image* decoded = m_image.get();
        if (h.image_get_width(decoded, heif_channel_interleaved) != m_file.size.width
            || h.image_get_height(decoded, heif_channel_interleaved) != m_file.size.height)
            fail(ExitBadInput, "corrupt HEIF data (the picture is not the size the file declares)");
        m_pixels = h.image_get_plane_readonly(decoded, heif_channel_interleaved, &m_stride);
        if (!m_pixels)
            fail(ExitBadInput, "cannot decode the image");
        SourceRows rows;
        rows.layout.width = m_file.size.width;
        rows.layout.height = m_file.size.height;
        rows.layout.channels = alpha ? 4 : 3;
        rows.layout.alpha = alpha;
        return rows;
    }
    void readRows(const RowSink& sink) override
    {
        for (int y = 0; y < m_file.size.height; ++y)
            sink(m_pixels + size_t(y) * size_t(m_stride));
    }

private:
    HeifFile m_file;
    Image m_image;
    const uint8_t* m_pixels = nullptr;
    int m_stride = 0;
};

} // namespace

std::unique_ptr<RowSource> openHeifSource(Job& job)
{
    return std::make_unique<HeifSource>(job);
}

void convertHeif(Job& job)
{
    const std::clock_t started = std::clock();
    const Heif& h = heif();
    HeifFile file(job.input);
    const std::vector<uint8_t>& bytes = file.bytes;
    Handle& handle = file.handle;
    const Size sourceSize = file.size;
    const Size target = job.targetSize(sourceSize.width, sourceSize.height);
    const bool deep = h.image_handle_get_luma_bits_per_pixel(handle.get()) > 8;
    const bool alpha = h.image_handle_has_alpha_channel(handle.get());
    checkHeifBuffers(file, deep, alpha);

    const bool av1 = h.main_brand(bytes.data(), int(std::min<size_t>(bytes.size(), 64))) == heif_avif
        || h.has_compatible_brand(bytes.data(), int(std::min<size_t>(bytes.size(), 256)), "avif") == 1;
    const heif_compression_format format = av1 ? heif_compression_AV1 : heif_compression_HEVC;
    checkCodingCost(file.decodingCost, target, av1);

    Metadata metadata;
    metadata.read(handle.get());
    if (!metadata.exif.empty())
        updateExifPixelSize(metadata.exif.data(), metadata.exif.size(), target.width, target.height);
    if (job.options.strip) {
        // The pixels are written upright, so no orientation needs keeping either.
        metadata.exif.clear();
        metadata.xmp.clear();
    }
    Image scaled;
    heif_chroma chroma;
    {
        const heif_chroma coded = codedChroma(file.items);
        auto identity = [&] {
            return coded == heif_chroma_444 && metadata.nclx
                && metadata.nclx->matrix_coefficients == heif_matrix_coefficients_RGB_GBR;
        };
        Source source = identity() ? decodeIdentity(handle.get()) : decode(handle.get(), coded);
        if (!metadata.nclx) {
            // Without a colour box the decoder reports what the bitstream says.
            metadata.nclx = nclxOf(h.image_get_nclx_color_profile, source.image.get());
            if (identity())
                source = decodeIdentity(handle.get());
        }
        // The first plane is the full-size one (luma, or green).
        if (source.planes.front().width != sourceSize.width || source.planes.front().height != sourceSize.height)
            fail(ExitBadInput, "corrupt HEIF data (the picture is not the size the file declares)");
        chroma = source.chroma;
        // Both codecs allow the identity matrix only on chroma at full resolution: libaom stops the
        // process with an assertion rather than refuse a picture that claims it on subsampled chroma.
        if (metadata.nclx && metadata.nclx->matrix_coefficients == heif_matrix_coefficients_RGB_GBR
            && (chroma == heif_chroma_420 || chroma == heif_chroma_422))
            fail(ExitBadInput, "corrupt HEIF data (an identity colour matrix on subsampled chroma)");
        const bool premultiplied = h.image_handle_is_premultiplied_alpha(handle.get());
        scaled = resize(source, sourceSize, target, premultiplied, format);
        if (premultiplied)
            h.image_set_premultiplied_alpha(scaled.get(), 1);
    }
    if (metadata.nclx)
        check(h.image_set_nclx_color_profile(scaled.get(), metadata.nclx.get()), "cannot set the colour profile");
    if (!metadata.icc.empty())
        check(h.image_set_raw_color_profile(scaled.get(), "prof", metadata.icc.data(), metadata.icc.size()),
              "cannot set the colour profile");
    handle.reset();
    file.context.reset();

    if (job.options.quality > 0) {
        const std::vector<uint8_t> out = encode(scaled.get(), format, chroma, job.options.quality, metadata);
        job.output.write(out.data(), out.size());
        return;
    }
    // Never heavier per pixel than the source: step the quality down until the
    // coded picture takes at most as many bits per pixel as the source's did.
    const double sourceBits =
        double(codedBytes(bytes, metadata)) * 8.0 / (double(sourceSize.width) * sourceSize.height);
    std::vector<uint8_t> best;
    auto seconds = [](std::clock_t from) { return double(std::clock() - from) / CLOCKS_PER_SEC; };
    for (int quality = kStartQuality; quality >= kLowestQuality; quality -= kQualityStep) {
        const std::clock_t encoding = std::clock();
        std::vector<uint8_t> out = encode(scaled.get(), format, chroma, quality, metadata);
        const double bits = double(codedBytes(out, metadata)) * 8.0 / (double(target.width) * target.height);
        if (best.empty() || out.size() < best.size())
            best = std::move(out);
        if (bits <= sourceBits || seconds(started) + seconds(encoding) > kTimeBudgetSeconds)
            break;
    }
    job.output.write(best.data(), best.size());
}
