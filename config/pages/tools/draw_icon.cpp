// Draws the panel's icon: a cube seen from above at an angle (green top and
// left faces, orange-red right face) with a round dark-green badge at the
// bottom right that holds a light ring and an eye with an orange iris.
//
//   kolva_draw_icon ICON_PNG WINDOW_ICON_RGBA
//
// ICON_PNG: 256 x 256, 8-bit RGBA, with a bKGD chunk.
// WINDOW_ICON_RGBA: 32 x 32 raw pixels, R G B A, straight alpha, top row first.
#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;
using Pattern = std::unique_ptr<cairo_pattern_t, decltype(&cairo_pattern_destroy)>;

constexpr double kDesign = 256;  // the drawing's own coordinate space

struct Point { double x, y; };
struct Rgb { double r, g, b; };

constexpr Rgb hex(std::uint32_t v) {
    return {((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0};
}

void set_linear(cairo_t* cr, Point from, Point to, Rgb a, Rgb b) {
    Pattern p(cairo_pattern_create_linear(from.x, from.y, to.x, to.y), &cairo_pattern_destroy);
    cairo_pattern_add_color_stop_rgb(p.get(), 0, a.r, a.g, a.b);
    cairo_pattern_add_color_stop_rgb(p.get(), 1, b.r, b.g, b.b);
    cairo_set_source(cr, p.get());
}

void set_radial(cairo_t* cr, Point centre, double radius, Rgb inner, Rgb outer) {
    Pattern p(cairo_pattern_create_radial(centre.x, centre.y, 0, centre.x, centre.y, radius), &cairo_pattern_destroy);
    cairo_pattern_add_color_stop_rgb(p.get(), 0, inner.r, inner.g, inner.b);
    cairo_pattern_add_color_stop_rgb(p.get(), 1, outer.r, outer.g, outer.b);
    cairo_set_source(cr, p.get());
}

void polygon(cairo_t* cr, std::initializer_list<Point> points) {
    cairo_new_path(cr);
    for (auto p : points) cairo_line_to(cr, p.x, p.y);
    cairo_close_path(cr);
}

void circle(cairo_t* cr, Point c, double r) {
    cairo_new_path(cr);
    cairo_arc(cr, c.x, c.y, r, 0, 2 * std::numbers::pi);
}

void draw_cube(cairo_t* cr) {
    // Isometric corners: top, right, front and left of the top face, then the
    // three visible bottom corners.
    constexpr Point top{112, 18}, right{206, 70}, front{112, 122}, left{18, 70};
    constexpr Point bottom_left{18, 178}, bottom_front{112, 232}, bottom_right{206, 178};

    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, 10);  // rounds the outer corners a little

    polygon(cr, {left, front, bottom_front, bottom_left});
    set_linear(cr, left, bottom_front, hex(0x2f9e4f), hex(0x1d7a3a));
    cairo_fill_preserve(cr);
    cairo_stroke(cr);

    polygon(cr, {front, right, bottom_right, bottom_front});
    set_linear(cr, front, bottom_right, hex(0xf4623a), hex(0xd23a17));
    cairo_fill_preserve(cr);
    cairo_stroke(cr);

    polygon(cr, {top, right, front, left});
    set_linear(cr, top, front, hex(0x8fe07a), hex(0x4cbb5c));
    cairo_fill_preserve(cr);
    cairo_stroke(cr);

    // A soft light along the edges that meet the viewer.
    cairo_set_line_width(cr, 3);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.35);
    cairo_new_path(cr);
    cairo_move_to(cr, left.x + 4, left.y + 2);
    cairo_line_to(cr, front.x, front.y - 1);
    cairo_line_to(cr, right.x - 4, right.y + 2);
    cairo_move_to(cr, front.x, front.y + 2);
    cairo_line_to(cr, bottom_front.x, bottom_front.y - 6);
    cairo_stroke(cr);
}

void draw_badge(cairo_t* cr) {
    constexpr Point c{186, 186};

    // A transparent gap parts the badge from the cube behind it.
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    circle(cr, c, 66);
    cairo_fill(cr);
    cairo_restore(cr);

    circle(cr, c, 60);
    set_radial(cr, {c.x - 14, c.y - 18}, 74, hex(0x1b6b3f), hex(0x0b3320));
    cairo_fill(cr);

    circle(cr, c, 46);
    cairo_set_line_width(cr, 6);
    auto ring = hex(0xd9f5df);
    cairo_set_source_rgb(cr, ring.r, ring.g, ring.b);
    cairo_stroke(cr);

    // The eye: an almond of two curves.
    cairo_new_path(cr);
    cairo_move_to(cr, c.x - 34, c.y);
    cairo_curve_to(cr, c.x - 14, c.y - 27, c.x + 14, c.y - 27, c.x + 34, c.y);
    cairo_curve_to(cr, c.x + 14, c.y + 27, c.x - 14, c.y + 27, c.x - 34, c.y);
    cairo_close_path(cr);
    auto white = hex(0xf4fbf6);
    cairo_set_source_rgb(cr, white.r, white.g, white.b);
    cairo_fill(cr);

    circle(cr, c, 14);
    set_radial(cr, {c.x - 3, c.y - 4}, 16, hex(0xffb24a), hex(0xf06c0c));
    cairo_fill(cr);

    circle(cr, c, 6);
    cairo_set_source_rgb(cr, 0.09, 0.07, 0.06);
    cairo_fill(cr);

    circle(cr, {c.x + 5, c.y - 5}, 2.8);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
}

Surface render(int size) {
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size), &cairo_surface_destroy);
    Context cr(cairo_create(surface.get()), &cairo_destroy);
    cairo_scale(cr.get(), size / kDesign, size / kDesign);
    draw_cube(cr.get());
    draw_badge(cr.get());
    cairo_surface_flush(surface.get());
    return surface;
}

// cairo keeps premultiplied native-endian ARGB; the window icon wants
// straight-alpha R G B A bytes.
bool write_rgba(cairo_surface_t* surface, const std::string& path) {
    int width = cairo_image_surface_get_width(surface);
    int height = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    std::vector<char> rgba;
    rgba.reserve(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        auto row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
        for (int x = 0; x < width; ++x) {
            std::uint32_t pixel = row[x];
            std::uint32_t a = pixel >> 24;
            for (int shift : {16, 8, 0}) {
                std::uint32_t c = (pixel >> shift) & 0xff;
                rgba.push_back(char(a ? (c * 255 + a / 2) / a : 0));
            }
            rgba.push_back(char(a));
        }
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(rgba.data(), std::streamsize(rgba.size()));
    return bool(file.flush());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ICON_PNG WINDOW_ICON_RGBA\n", argv[0]);
        return 2;
    }
    // cairo's PNG writer puts a white bKGD chunk before the image data.
    if (cairo_surface_write_to_png(render(256).get(), argv[1]) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "kolva_draw_icon: cannot write %s\n", argv[1]);
        return 1;
    }
    if (!write_rgba(render(32).get(), argv[2])) {
        std::fprintf(stderr, "kolva_draw_icon: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
