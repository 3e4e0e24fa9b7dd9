#include "ui/rebar.hpp"

#include "ui/qt_application_environment.hpp"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace varno {
namespace {

// A 200 x 40 bar (the height the main windows use) with the caption "Archive".
class RebarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bar.resize(200, 40);
    bar.setCaption(QStringLiteral("Archive"));
    // Moves reach a widget through its window, so the bar is shown (offscreen under ctest).
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  }

  // Records which events fired, in order, with the point each one carried.
  void recordAll() {
    bar.OnClick = [this](TRebar&) { fired.push_back("Click"); };
    bar.OnMouseDown = [this](TRebar&, Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
      fired.push_back("MouseDown@" + std::to_string(x) + "," + std::to_string(y));
    };
    bar.OnMouseUp = [this](TRebar&, Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
      fired.push_back("MouseUp@" + std::to_string(x) + "," + std::to_string(y));
    };
    bar.OnRebarClick = [this](TRebar&, Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
      fired.push_back("RebarClick@" + std::to_string(x) + "," + std::to_string(y));
    };
    bar.OnCaptionClick = [this](TRebar&, Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
      fired.push_back("CaptionClick@" + std::to_string(x) + "," + std::to_string(y));
    };
  }

  QPoint onGrip() const { return {7, 20}; }
  QPoint onCaption() const { return bar.captionRect().center(); }
  QPoint onEmptyPart() const { return {190, 20}; }

  static std::string at(const char* name, QPoint p) {
    return std::string(name) + "@" + std::to_string(p.x()) + "," + std::to_string(p.y());
  }

  TRebar bar;
  std::vector<std::string> fired;
};

TEST_F(RebarTest, GeometryOfGripAndCaption) {
  // Grip: 4 in from the left, top and bottom, 6 wide. Caption: from x 16 as wide as its text.
  EXPECT_EQ(bar.gripRect(), QRect(4, 4, 6, 32));
  const QRect caption = bar.captionRect();
  EXPECT_EQ(caption.left(), 16);
  EXPECT_EQ(caption.top(), 0);
  EXPECT_EQ(caption.height(), 40);
  EXPECT_EQ(caption.width(), QFontMetrics(bar.font()).horizontalAdvance(QStringLiteral("Archive")));

  // A larger font widens the area that answers caption clicks.
  QFont big = bar.font();
  big.setPointSize(big.pointSize() * 3);
  bar.setFont(big);
  EXPECT_GT(bar.captionRect().width(), caption.width());

  bar.setCaption(QString());
  EXPECT_TRUE(bar.captionRect().isEmpty());
}

TEST_F(RebarTest, DefaultsOfANewBar) {
  TRebar fresh;
  EXPECT_EQ(fresh.geometry(), QRect(0, 0, 45, 45));
  EXPECT_EQ(fresh.BorderWidth(), 0);
  EXPECT_EQ(fresh.EdgeBorders(), ebLeft | ebTop | ebRight | ebBottom);
  EXPECT_EQ(fresh.EdgeInner(), esRaised);
  EXPECT_EQ(fresh.EdgeOuter(), esLowered);
  EXPECT_TRUE(fresh.Caption().isEmpty());
  EXPECT_TRUE(fresh.captionRect().isEmpty());
}

struct CursorCase {
  const char* name;
  QPoint point;  // a negative x means "the middle of the caption"
  Qt::CursorShape cursor;
  bool overCaption;
  bool overGrip;
};

void PrintTo(const CursorCase& c, std::ostream* os) { *os << c.name; }

class RebarCursorTest : public RebarTest, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(RebarCursorTest, CursorFollowsWhatIsUnderTheMouse) {
  const CursorCase& c = GetParam();
  const QPoint point = c.point.x() < 0 ? onCaption() : c.point;
  // Start somewhere else so a stale state from the previous point cannot pass the test.
  QTest::mouseMove(&bar, c.overGrip ? onCaption() : onGrip());
  QTest::mouseMove(&bar, point);
  EXPECT_EQ(bar.cursor().shape(), c.cursor);
  EXPECT_EQ(bar.isOverCaption(), c.overCaption);
  EXPECT_EQ(bar.isOverGrip(), c.overGrip);
}

INSTANTIATE_TEST_SUITE_P(
    Points, RebarCursorTest,
    ::testing::Values(CursorCase{"GripMiddle", {7, 20}, Qt::SizeHorCursor, false, true},
                      CursorCase{"GripTopLeftCorner", {4, 4}, Qt::SizeHorCursor, false, true},
                      CursorCase{"GripBottomRightCorner", {9, 35}, Qt::SizeHorCursor, false, true},
                      CursorCase{"RightOfGrip", {10, 20}, Qt::ArrowCursor, false, false},
                      CursorCase{"BelowGrip", {7, 36}, Qt::ArrowCursor, false, false},
                      CursorCase{"Caption", {-1, 0}, Qt::PointingHandCursor, true, false},
                      CursorCase{"CaptionTopRow", {20, 0}, Qt::PointingHandCursor, true, false},
                      CursorCase{"EmptyPart", {190, 20}, Qt::ArrowCursor, false, false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(RebarTest, MoveEventIsAlwaysPassedOn) {
  std::vector<QPoint> moves;
  bar.OnMouseMove = [&](TRebar&, Qt::KeyboardModifiers, int x, int y) { moves.emplace_back(x, y); };
  QTest::mouseMove(&bar, onGrip());
  QTest::mouseMove(&bar, onEmptyPart());
  EXPECT_EQ(moves, (std::vector<QPoint>{onGrip(), onEmptyPart()}));
}

TEST_F(RebarTest, PressOnGripGoesToRebarClickOrElseToMouseDown) {
  recordAll();
  QTest::mouseMove(&bar, onGrip());
  QTest::mousePress(&bar, Qt::LeftButton, {}, onGrip());
  EXPECT_EQ(fired, std::vector<std::string>{at("RebarClick", onGrip())});

  fired.clear();
  bar.OnRebarClick = nullptr;
  QTest::mousePress(&bar, Qt::RightButton, {}, onGrip());
  EXPECT_EQ(fired, std::vector<std::string>{at("MouseDown", onGrip())});
}

TEST_F(RebarTest, PressAnywhereButTheGripFiresNoDownEvent) {
  recordAll();
  for (const QPoint& p : {onCaption(), onEmptyPart(), QPoint(1, 1), QPoint(12, 20)}) {
    QTest::mouseMove(&bar, p);
    QTest::mousePress(&bar, Qt::RightButton, {}, p);
  }
  bar.OnRebarClick = nullptr;
  QTest::mousePress(&bar, Qt::RightButton, {}, onCaption());
  EXPECT_TRUE(fired.empty()) << fired.front();
}

TEST_F(RebarTest, ReleaseOnCaptionGoesToCaptionClickOrElseToMouseUp) {
  recordAll();
  QTest::mouseMove(&bar, onCaption());
  QTest::mouseRelease(&bar, Qt::RightButton, {}, onCaption());
  EXPECT_EQ(fired, std::vector<std::string>{at("CaptionClick", onCaption())});

  fired.clear();
  bar.OnCaptionClick = nullptr;
  QTest::mouseRelease(&bar, Qt::RightButton, {}, onCaption());
  EXPECT_EQ(fired, std::vector<std::string>{at("MouseUp", onCaption())});

  fired.clear();
  QTest::mouseMove(&bar, onEmptyPart());
  QTest::mouseRelease(&bar, Qt::RightButton, {}, onEmptyPart());
  QTest::mouseRelease(&bar, Qt::RightButton, {}, onGrip());
  EXPECT_TRUE(fired.empty()) << fired.front();
}

TEST_F(RebarTest, WithoutCaptionNoReleaseIsPassedOn) {
  const QPoint whereTheCaptionWas = onCaption();
  bar.setCaption(QString());
  recordAll();
  bar.OnCaptionClick = nullptr;
  QTest::mouseMove(&bar, whereTheCaptionWas);
  QTest::mouseRelease(&bar, Qt::RightButton, {}, whereTheCaptionWas);
  EXPECT_EQ(bar.cursor().shape(), Qt::ArrowCursor);
  EXPECT_TRUE(fired.empty()) << fired.front();
}

TEST_F(RebarTest, LeftClickOnCaptionGivesClickThenCaptionClick) {
  recordAll();
  QTest::mouseMove(&bar, onCaption());
  QTest::mouseClick(&bar, Qt::LeftButton, {}, onCaption());
  EXPECT_EQ(fired, (std::vector<std::string>{"Click", at("CaptionClick", onCaption())}));

  // A press on the grip and a release on the empty part: the grip event and a plain click.
  fired.clear();
  QTest::mousePress(&bar, Qt::LeftButton, {}, onGrip());
  QTest::mouseRelease(&bar, Qt::LeftButton, {}, onEmptyPart());
  EXPECT_EQ(fired, (std::vector<std::string>{at("RebarClick", onGrip()), "Click"}));
}

// The painted bar: the etched edge, the grip's two middle lines, and the caption's ink.
TEST_F(RebarTest, PaintsEdgeGripAndCaption) {
  const auto colour = [this](QPalette::ColorRole role) { return bar.palette().color(role).rgb(); };
  QImage image = bar.grab().toImage();
  ASSERT_EQ(image.size(), QSize(200, 40));
  // Outer line lowered: dark on the top and left, light on the bottom and right.
  EXPECT_EQ(image.pixel(100, 0), colour(QPalette::Dark));
  EXPECT_EQ(image.pixel(0, 20), colour(QPalette::Dark));
  EXPECT_EQ(image.pixel(100, 39), colour(QPalette::Light));
  EXPECT_EQ(image.pixel(199, 20), colour(QPalette::Light));
  // Inner line raised: light on the top, dark on the bottom.
  EXPECT_EQ(image.pixel(100, 1), colour(QPalette::Light));
  EXPECT_EQ(image.pixel(100, 38), colour(QPalette::Dark));
  // Grip: dark at x 6 and light at x 7 all the way down, face colour beside them.
  for (int y : {5, 20, 34}) {
    EXPECT_EQ(image.pixel(6, y), colour(QPalette::Dark)) << y;
    EXPECT_EQ(image.pixel(7, y), colour(QPalette::Light)) << y;
    EXPECT_EQ(image.pixel(8, y), colour(QPalette::Button)) << y;
  }
  // Some pixel of the caption area carries the text colour.
  const QRect caption = bar.captionRect();
  bool inked = false;
  for (int y = 0; y < 40 && !inked; ++y) {
    for (int x = caption.left(); x <= caption.right() && !inked; ++x) {
      inked = image.pixel(x, y) == colour(QPalette::WindowText);
    }
  }
  EXPECT_TRUE(inked);

  // Without the top side the top row is left alone; the other sides stay.
  bar.setEdgeBorders(ebLeft | ebRight | ebBottom);
  image = bar.grab().toImage();
  EXPECT_NE(image.pixel(100, 0), colour(QPalette::Dark));
  EXPECT_EQ(image.pixel(100, 39), colour(QPalette::Light));

  // A raised outer line and no inner line.
  bar.setEdgeBorders(ebLeft | ebTop | ebRight | ebBottom);
  bar.setEdgeOuter(esRaised);
  bar.setEdgeInner(esNone);
  image = bar.grab().toImage();
  EXPECT_EQ(image.pixel(100, 0), colour(QPalette::Midlight));
  EXPECT_EQ(image.pixel(100, 39), colour(QPalette::Shadow));
  EXPECT_NE(image.pixel(100, 1), colour(QPalette::Light));
}

}  // namespace
}  // namespace varno
