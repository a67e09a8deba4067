// Embedded tool bar bitmaps and application icon: every name loads with its
// size, unknown names fail, and the pictures show what they are meant to.
#include "resources/resources.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/image.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>

namespace {

// A loaded picture as pixels, with transparency resolved.
class Picture {
public:
    explicit Picture(const wxBitmap& bitmap) : image_(bitmap.ConvertToImage()) {}

    int Width() const { return image_.GetWidth(); }
    int Height() const { return image_.GetHeight(); }

    bool Opaque(int x, int y) const {
        if (image_.HasAlpha() && image_.GetAlpha(x, y) < 128) return false;
        return !(image_.HasMask() && image_.GetRed(x, y) == image_.GetMaskRed() &&
                 image_.GetGreen(x, y) == image_.GetMaskGreen() &&
                 image_.GetBlue(x, y) == image_.GetMaskBlue());
    }
    int R(int x, int y) const { return image_.GetRed(x, y); }
    int G(int x, int y) const { return image_.GetGreen(x, y); }
    int B(int x, int y) const { return image_.GetBlue(x, y); }

    bool IsBlack(int x, int y) const {
        return Opaque(x, y) && R(x, y) < 40 && G(x, y) < 40 && B(x, y) < 40;
    }
    bool IsLightGrey(int x, int y) const {
        return Opaque(x, y) && R(x, y) >= 150 && R(x, y) == G(x, y) && G(x, y) == B(x, y);
    }
    bool IsRed(int x, int y) const {
        return Opaque(x, y) && R(x, y) >= 150 && G(x, y) <= 120 && B(x, y) <= 120;
    }
    bool IsYellow(int x, int y) const {
        return Opaque(x, y) && R(x, y) >= 200 && G(x, y) >= 150 && B(x, y) <= 170 &&
               R(x, y) - B(x, y) >= 70;
    }
    bool IsBlue(int x, int y) const {
        return Opaque(x, y) && B(x, y) >= 120 && B(x, y) - R(x, y) >= 60;
    }
    // Red-orange to orange: strong red, some green, little blue.
    bool IsOrange(int x, int y) const {
        return Opaque(x, y) && R(x, y) >= 190 && G(x, y) >= 60 && G(x, y) <= 200 &&
               B(x, y) <= 110;
    }
    bool IsLightBlue(int x, int y) const {
        return Opaque(x, y) && B(x, y) >= 220 && R(x, y) >= 130 && B(x, y) - R(x, y) >= 20;
    }

    template <class Pred>
    int Count(int x0, int y0, int x1, int y1, Pred pred) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (pred(x, y)) ++n;
        return n;
    }
    int OpaqueCount() const {
        return Count(0, 0, Width(), Height(), [&](int x, int y) { return Opaque(x, y); });
    }

private:
    wxImage image_;
};

Picture IconPicture(const wxIcon& icon) {
    wxBitmap bitmap;
    bitmap.CopyFromIcon(icon);
    return Picture(bitmap);
}

// --- Names and sizes -------------------------------------------------------

struct Expected {
    const char* name;
    bool icon;
    int width;
    int height;
};

void PrintTo(const Expected& e, std::ostream* os) { *os << e.name; }

class ResourceSize : public ::testing::TestWithParam<Expected> {};

TEST_P(ResourceSize, LoadsValidWithItsSize) {
    const Expected& e = GetParam();
    int width = 0, height = 0;
    if (e.icon) {
        wxIcon icon = LoadIconResource(e.name);
        ASSERT_TRUE(icon.IsOk());
        width = icon.GetWidth();
        height = icon.GetHeight();
    } else {
        wxBitmap bitmap = LoadBitmapResource(e.name);
        ASSERT_TRUE(bitmap.IsOk());
        width = bitmap.GetWidth();
        height = bitmap.GetHeight();
    }
    EXPECT_EQ(e.width, width);
    EXPECT_EQ(e.height, height);
}

INSTANTIATE_TEST_SUITE_P(
    AllNames, ResourceSize,
    ::testing::Values(Expected{"IDB_LOAD1", false, 16, 16}, Expected{"IDB_LOAD2", false, 16, 16},
                      Expected{"IDB_MOTION", false, 16, 16}, Expected{"IDB_ERROR", false, 16, 17},
                      Expected{"IDB_GRID", false, 16, 16}, Expected{"IDB_VECTORS", false, 16, 16},
                      Expected{"IDI_APPLICATION", true, 32, 31}),
    [](const ::testing::TestParamInfo<Expected>& info) { return std::string(info.param.name); });

TEST(ResourceLookup, BothLoadNamesGiveTheSamePicturePixelForPixel) {
    Picture a(LoadBitmapResource("IDB_LOAD1"));
    Picture b(LoadBitmapResource("IDB_LOAD2"));
    ASSERT_EQ(16, a.Width());
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    for (int y = 0; y < a.Height(); ++y) {
        for (int x = 0; x < a.Width(); ++x) {
            ASSERT_EQ(a.Opaque(x, y), b.Opaque(x, y)) << "at " << x << "," << y;
            if (!a.Opaque(x, y)) continue;
            ASSERT_EQ(a.R(x, y), b.R(x, y)) << "at " << x << "," << y;
            ASSERT_EQ(a.G(x, y), b.G(x, y)) << "at " << x << "," << y;
            ASSERT_EQ(a.B(x, y), b.B(x, y)) << "at " << x << "," << y;
        }
    }
}

TEST(ResourceLookup, UnknownNamesGiveInvalidPictures) {
    EXPECT_FALSE(LoadBitmapResource("IDB_NOSUCH").IsOk());
    EXPECT_FALSE(LoadBitmapResource("").IsOk());
    EXPECT_FALSE(LoadBitmapResource("IDB_LOAD").IsOk());
    EXPECT_FALSE(LoadIconResource("IDI_NOSUCH").IsOk());
}

TEST(ResourceLookup, BitmapAndIconNamesDoNotCross) {
    EXPECT_FALSE(LoadBitmapResource("IDI_APPLICATION").IsOk());
    EXPECT_FALSE(LoadIconResource("IDB_GRID").IsOk());
}

TEST(ResourceLookup, NamesIgnoreCase) {
    wxBitmap grid = LoadBitmapResource("idb_grid");
    ASSERT_TRUE(grid.IsOk());
    EXPECT_EQ(16, grid.GetHeight());
    wxBitmap cross = LoadBitmapResource("Idb_Error");
    ASSERT_TRUE(cross.IsOk());
    EXPECT_EQ(17, cross.GetHeight());
    EXPECT_TRUE(LoadIconResource("idi_application").IsOk());
}

// --- What the pictures show ------------------------------------------------

// Black lines at rows and columns 0, 5, 10 and 15 frame nine light squares.
TEST(ResourceContent, GridIsNineLightSquaresOnBlack) {
    Picture p(LoadBitmapResource("IDB_GRID"));
    ASSERT_EQ(16, p.Width());
    ASSERT_EQ(16, p.Height());
    EXPECT_EQ(256, p.OpaqueCount());
    for (int line : {0, 5, 10, 15}) {
        for (int i = 0; i < 16; ++i) {
            EXPECT_TRUE(p.IsBlack(line, i)) << "column " << line << " row " << i;
            EXPECT_TRUE(p.IsBlack(i, line)) << "row " << line << " column " << i;
        }
    }
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            int x0 = 1 + 5 * col, y0 = 1 + 5 * row;
            EXPECT_EQ(16, p.Count(x0, y0, x0 + 4, y0 + 4,
                                  [&](int x, int y) { return p.IsLightGrey(x, y); }))
                << "square " << col << "," << row;
        }
    }
}

// A red arrow to the right along rows 3..5, a green one up in column 3, a
// blue one down in column 12 and a dark dot; the corners are empty.
TEST(ResourceContent, VectorsAreThreeColouredArrowsAndADot) {
    Picture p(LoadBitmapResource("IDB_VECTORS"));
    ASSERT_EQ(16, p.Width());
    ASSERT_EQ(16, p.Height());
    for (int x = 1; x <= 12; ++x) EXPECT_TRUE(p.IsRed(x, 4)) << "red shaft at " << x;
    EXPECT_TRUE(p.IsRed(13, 4));  // the tip
    for (int y = 8; y <= 14; ++y)
        EXPECT_TRUE(p.Opaque(3, y) && p.G(3, y) >= 150 && p.R(3, y) < 60) << "green at " << y;
    for (int y = 8; y <= 14; ++y) EXPECT_TRUE(p.IsBlue(12, y)) << "blue at " << y;
    EXPECT_TRUE(p.Opaque(6, 13) && p.R(6, 13) < 90 && p.R(6, 13) == p.B(6, 13));
    for (int x : {0, 15})
        for (int y : {0, 15}) EXPECT_FALSE(p.Opaque(x, y)) << "corner " << x << "," << y;
}

// Red on both diagonals, crossing in the middle; the gaps between the arms
// (top, bottom, left and right middles) are empty.
TEST(ResourceContent, CrossIsRedOnBothDiagonals) {
    Picture p(LoadBitmapResource("IDB_ERROR"));
    ASSERT_EQ(16, p.Width());
    ASSERT_EQ(17, p.Height());
    for (int i = 2; i <= 13; ++i) {
        int y = 2 + (i - 2) * 12 / 11;  // 2 .. 14 over the 17 rows
        EXPECT_TRUE(p.IsRed(i, y)) << "falling diagonal at " << i << "," << y;
        EXPECT_TRUE(p.IsRed(15 - i, y)) << "rising diagonal at " << 15 - i << "," << y;
    }
    EXPECT_FALSE(p.Opaque(7, 1));
    EXPECT_FALSE(p.Opaque(8, 15));
    EXPECT_FALSE(p.Opaque(1, 8));
    EXPECT_FALSE(p.Opaque(14, 8));
    EXPECT_FALSE(p.Opaque(0, 0));
    EXPECT_FALSE(p.Opaque(15, 16));
}

// Mostly yellow (apart from the dark outline); the blue arrow sits in the top
// right quarter and nowhere else.
TEST(ResourceContent, FolderIsYellowWithBlueArrowAtTopRight) {
    Picture p(LoadBitmapResource("IDB_LOAD1"));
    ASSERT_EQ(16, p.Width());
    const int coloured = p.Count(0, 0, 16, 16, [&](int x, int y) {
        return p.Opaque(x, y) && std::max({p.R(x, y), p.G(x, y), p.B(x, y)}) >= 110;
    });
    const int yellow = p.Count(0, 0, 16, 16, [&](int x, int y) { return p.IsYellow(x, y); });
    const int blue = p.Count(0, 0, 16, 16, [&](int x, int y) { return p.IsBlue(x, y); });
    const int blueTopRight = p.Count(8, 0, 16, 8, [&](int x, int y) { return p.IsBlue(x, y); });
    EXPECT_GT(yellow, 2 * (coloured - yellow)) << yellow << " yellow of " << coloured;
    EXPECT_GE(blueTopRight, 8);
    EXPECT_EQ(blue, blueTopRight);
    // The lower half is all folder: yellow well above everything else there.
    EXPECT_GT(p.Count(0, 9, 16, 16, [&](int x, int y) { return p.IsYellow(x, y); }), 40);
    // The folder's front is open at the top right: transparent outside it.
    EXPECT_FALSE(p.Opaque(15, 15));
    EXPECT_FALSE(p.Opaque(0, 0));
}

// The rocket lies along the rising diagonal: nose at the top right, flame
// (yellow) at the bottom left, empty corners at the top left and bottom right.
TEST(ResourceContent, RocketIsRedOrangeAndFliesToTopRight) {
    Picture p(LoadBitmapResource("IDB_MOTION"));
    ASSERT_EQ(16, p.Width());
    const int orange = p.Count(0, 0, 16, 16, [&](int x, int y) { return p.IsOrange(x, y); });
    EXPECT_GE(orange, 30);
    // Red-orange in the front half (upper right of the rising diagonal's middle).
    EXPECT_GE(p.Count(9, 0, 16, 7, [&](int x, int y) { return p.IsOrange(x, y); }), 12);
    EXPECT_FALSE(p.Opaque(0, 0));
    EXPECT_FALSE(p.Opaque(15, 15));
    EXPECT_FALSE(p.Opaque(2, 2));
    EXPECT_FALSE(p.Opaque(13, 13));
    auto flame = [&](int x, int y) {
        return p.Opaque(x, y) && p.R(x, y) >= 220 && p.G(x, y) >= 200 && p.B(x, y) <= 150;
    };
    EXPECT_GE(p.Count(0, 8, 8, 16, flame), 3);
    EXPECT_EQ(0, p.Count(8, 0, 16, 8, flame));
}

// Light-blue sky in all four corners, an orange rocket across the middle whose
// highest orange point is to the right of its lowest.
TEST(ResourceContent, IconIsOrangeRocketOverLightBlueSky) {
    wxIcon icon = LoadIconResource("IDI_APPLICATION");
    ASSERT_TRUE(icon.IsOk());
    Picture p = IconPicture(icon);
    ASSERT_EQ(32, p.Width());
    ASSERT_EQ(31, p.Height());
    EXPECT_EQ(32 * 31, p.OpaqueCount());
    EXPECT_TRUE(p.IsLightBlue(0, 0));
    EXPECT_TRUE(p.IsLightBlue(31, 0));
    EXPECT_TRUE(p.IsLightBlue(0, 30));
    EXPECT_TRUE(p.IsLightBlue(31, 30));

    int orange = 0, topY = 31, topX = -1, bottomY = -1, bottomX = -1;
    for (int y = 0; y < 31; ++y) {
        for (int x = 0; x < 32; ++x) {
            if (!p.IsOrange(x, y)) continue;
            ++orange;
            if (y < topY) topY = y, topX = x;
            if (y > bottomY) bottomY = y, bottomX = x;
        }
    }
    EXPECT_GE(orange, 32 * 31 / 8);
    EXPECT_LE(topY, 6);
    EXPECT_GE(bottomY, 22);
    EXPECT_GT(topX, bottomX + 10);
    const int sky = p.Count(0, 0, 32, 31, [&](int x, int y) { return p.IsLightBlue(x, y); });
    EXPECT_GE(sky, 32 * 31 / 3);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (test discovery) needs no toolkit and no display.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "cannot initialise wxWidgets (no display?)\n");
        return 1;
    }
    wxInitAllImageHandlers();
    const int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
