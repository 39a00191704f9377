/*
 * Drives PaintCore, the one manager object that the tests here share, so each test of layers makes
 * a stack of its own and addresses it by number. Layers are added through the add helper, and
 * later calls reach them by the returned handle or by defaultPntHandle, which for the setters
 * means the layer added last. An AddLayer that fails clears that meaning. The last test covers the
 * handle, file name and string types alone.
 */
#include <gtest/gtest.h>

#include "base/ymOS.h"
#include "paint/PaintManager.h"

namespace {

// The image comes back without a reference. Whoever receives it must take one, or it is never
// deleted.
ilImage* tinyImage() {
    return new ilSPMemoryImg(ilSize{2, 2, 1, 4}, ilUChar, ilInterleaved, true);
}

// The layer takes the reference to the new image. The defaults put it at the origin; as the tests
// below read back, it starts visible with opacity 1.
PntHandle add(int stack, int x = 0, int y = 0) {
    return PaintCore.AddLayer(tinyImage(), nullptr, 0, 1, true, true, stack, x, y, defaultPntHandle, true,
                              true, false);
}

TEST(PaintManager, LayersJoinTheGivenStackOnTop) {
    const int other = PaintCore.NewLayerStack();
    EXPECT_EQ(PaintCore.GetCurrentLayerStack(), 0);
    PntHandle a = add(other), b = add(other, -3, 4);
    EXPECT_EQ(PaintCore.GetCurrentLayerStack(), 0) << "adding does not switch stacks";
    EXPECT_EQ(PaintCore.LayerStackFromHandle(other)->GetLayerFolder(0)->GetLayerContainerSize(), 2);
    // Stack 0 stays empty as long as the tests add their layers only to stacks they made
    // themselves.
    EXPECT_EQ(PaintCore.LayerStackFromHandle(0)->GetLayerFolder(0)->GetLayerContainerSize(), 0);
    // The order is that of adding, and the old index counts the same way: index 1 is b. An index
    // outside the stack gives a nil handle.
    std::vector<PntHandle> handles = PaintCore.GetLayerContainerHandleArray(other, 0, true);
    ASSERT_EQ(handles.size(), 2u);
    EXPECT_EQ(handles[0], a);
    EXPECT_EQ(handles[1], b);
    EXPECT_EQ(PaintCore.GetLayerContainerHandleFromOldIndex(1, other), b);
    EXPECT_TRUE(PaintCore.GetLayerContainerHandleFromOldIndex(2, other).isNil());
    EXPECT_TRUE(PaintCore.GetLayerContainerHandleFromOldIndex(-1, other).isNil());
    // The call below is meant to fail, so no layer will own this image; the reference here deletes
    // it at the end of the test.
    ym::TempReference<ilImage> stray(tinyImage());
    EXPECT_TRUE(PaintCore
                    .AddLayer(stray.get(), nullptr, 0, 1, true, true, 12345, 0, 0, defaultPntHandle, true,
                              true, false)
                    .isNil())
        << "no such stack";
    EXPECT_FALSE(PaintCore.LayerStackFromHandle(12345));

    int x = 0, y = 0;
    // The layer's offset comes back through x and y, which are passed by reference.
    ym::TempReference<ilImage> image = PaintCore.GetRawLayerImage(x, y, b, false);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->refCount(), 2) << "the layer holds its own reference";
    EXPECT_EQ(x, -3);
    EXPECT_EQ(y, 4);
}

TEST(PaintManager, DefaultHandleSettersActOnTheLayerJustAdded) {
    const int stack = PaintCore.NewLayerStack();
    PntHandle first = add(stack);
    PntHandle second = add(stack);
    // The second layer was added last, so the five default-handle calls must reach it and leave
    // the first as it was.
    PaintCore.SetLayerOpacity(0.25f, defaultPntHandle);
    PaintCore.SetLayerVisible(false, defaultPntHandle, false);
    PaintCore.SetLayerBlend(LayerBlendScreen, defaultPntHandle);
    PaintCore.SetLayerContainerName("top", defaultPntHandle);
    // The temporary reference ends with this statement, so the layer must take its own for the
    // image to be found below.
    PaintCore.ReplaceLayerAuxImage(ym::TempReference<ilImage>(tinyImage()), defaultPntHandle);
    EXPECT_EQ(PaintCore.GetLayerOpacity(second), 0.25f);
    EXPECT_FALSE(PaintCore.isLayerVisible(second));
    EXPECT_EQ(PaintCore.GetLayerBlend(second), LayerBlendScreen);
    EXPECT_STREQ(PaintCore.GetLayerContainerName(second), "top");
    EXPECT_TRUE(PaintCore.GetLayerAuxImage(second));
    EXPECT_EQ(PaintCore.GetLayerOpacity(first), 1.0f);
    EXPECT_TRUE(PaintCore.isLayerVisible(first));
    EXPECT_EQ(PaintCore.GetLayerContainerName(first), nullptr);
    EXPECT_FALSE(PaintCore.GetLayerAuxImage(first));
    // A null name removes the name: the getter answers null again, as for a layer that was never
    // named.
    PaintCore.SetLayerContainerName(nullptr, second);
    EXPECT_EQ(PaintCore.GetLayerContainerName(second), nullptr);

    PaintCore.SetCurrentLayer(first, true, true);
    EXPECT_EQ(PaintCore.GetCurrentLayer(stack), first);
    // A nil handle isn't the default handle. It names no layer, and the current layer stays as it
    // is.
    PaintCore.SetCurrentLayer(PntHandle(), true, true);
    EXPECT_EQ(PaintCore.GetCurrentLayer(stack), first);
    PaintCore.SetLayerOffset(5, 6, first);
    // Needed before the offset is read, since that call looks at the current layer of the current
    // stack. The choice outlasts this test, and the stack test above expects stack 0 to be
    // current, so it has to run first.
    PaintCore.SetCurrentLayerStack(stack);
    int x = 0, y = 0;
    PaintCore.GetCurrentLayerOffset(x, y, defaultPntHandle);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 6);
    // The counter goes on across tests, so only the difference is checked.
    const int updates = PaintCore.updateCount();
    PaintCore.ForceUpdate();
    EXPECT_EQ(PaintCore.updateCount(), updates + 1);
}

// An AddLayer that adds nothing (no such stack) leaves no layer for the
// default handle: the setters that follow change no other layer.
TEST(PaintManager, AddLayerThatAddsNothingClearsTheDefaultHandle) {
    const int stack = PaintCore.NewLayerStack();
    // The layer that the default handle means until the failing call; all later checks ask whether
    // it was changed.
    PntHandle kept = add(stack);
    ym::TempReference<ilImage> stray(tinyImage());
    EXPECT_TRUE(PaintCore
                    .AddLayer(stray.get(), nullptr, 0, 1, true, true, 987654, 0, 0, defaultPntHandle, true,
                              true, false)
                    .isNil());
    PaintCore.SetLayerOpacity(0.25f, defaultPntHandle);
    PaintCore.SetLayerVisible(false, defaultPntHandle, false);
    PaintCore.SetLayerContainerName("renamed", defaultPntHandle);
    PaintCore.ReplaceLayerAuxImage(ym::TempReference<ilImage>(tinyImage()), defaultPntHandle);
    PaintCore.SetCurrentLayer(defaultPntHandle, true, true);
    EXPECT_EQ(PaintCore.GetLayerOpacity(kept), 1.0f);
    EXPECT_TRUE(PaintCore.isLayerVisible(kept));
    EXPECT_EQ(PaintCore.GetLayerContainerName(kept), nullptr);
    EXPECT_FALSE(PaintCore.GetLayerAuxImage(kept));
    // Adding a layer doesn't make it current, and neither does the call with the cleared default
    // handle, so the stack has no current layer.
    EXPECT_TRUE(PaintCore.GetCurrentLayer(stack).isNil());
}

TEST(PaintManager, HandlesAndBaseTypes) {
    // The default handle is a pair: a nil first id and a second with all four words at 0x7FFFFFFF.
    // Its second part tells it apart from a nil handle.
    const uint32_t nil[4] = {0, 0, 0, 0}, high[4] = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
    EXPECT_EQ(PntHandle(nil, high), defaultPntHandle);
    EXPECT_TRUE(defaultPntHandle.first().isNil());
    EXPECT_EQ(defaultPntHandle.second().word(3), 0x7FFFFFFFu);
    EXPECT_NE(ymOS::Uuid::generate(), ymOS::Uuid::generate());

    // The suffix follows the last dot of the file name itself, keeps its case and comes without
    // the dot. A dot in a directory name doesn't count.
    struct Case {
        const char* name;
        const char* suffix;
    } cases[] = {
        {"/a/b/picture.PSD", "PSD"}, {"x.tar.psb", "psb"}, {"/dir.psd/file", ""}, {"noext", ""}, {"", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(ymOS::Filename(c.name).baseSuffix().str(), c.suffix) << c.name;
    // Zero means equal, as with strcmp.
    EXPECT_EQ(ymString::CString("PsD").compareNoCase("psd"), 0);
    EXPECT_NE(ymString::CString("psb").compareNoCase("psd"), 0);
    // A null source gives an empty string, so asUTF8 can be used without a null check.
    EXPECT_STREQ(ymString::IString(nullptr, 0).asUTF8(), "");
    // Multi-byte UTF-8 characters must pass through both types unchanged.
    EXPECT_STREQ(ymOS::Filename(ymString::IString("\xC3\xA9t\xC3\xA9.psd", 0)).asUTF8(),
                 "\xC3\xA9t\xC3\xA9.psd");
}

} // namespace
