#include "Platform/WinApi/Messages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace WinApi;

TEST(MessageWindow, DeliversInPostingOrderWithTheParameters) {
  const HWND Window = AllocateMessageWindow();
  ASSERT_NE(Window, 0u);
  EXPECT_TRUE(PostMessageA(Window, 1000, 7, -3));
  EXPECT_TRUE(PostMessageA(Window, 1001, UINTPTR_MAX, INTPTR_MIN));
  TMessage Message{};
  ASSERT_TRUE(GetWindowMessage(Window, Message, 0));
  EXPECT_EQ(Message.Handle, Window);
  EXPECT_EQ(Message.Msg, 1000u);
  EXPECT_EQ(Message.WParam, 7u);
  EXPECT_EQ(Message.LParam, -3);
  ASSERT_TRUE(GetWindowMessage(Window, Message, 0));
  EXPECT_EQ(Message.Msg, 1001u);
  EXPECT_EQ(Message.WParam, UINTPTR_MAX);
  EXPECT_EQ(Message.LParam, INTPTR_MIN);
  EXPECT_FALSE(GetWindowMessage(Window, Message, 10));
  DeallocateMessageWindow(Window);
}

TEST(MessageWindow, WindowsAreSeparateAndHandlesUnique) {
  const HWND A = AllocateMessageWindow();
  const HWND B = AllocateMessageWindow();
  EXPECT_NE(A, B);
  PostMessageA(A, 1, 0, 0);
  PostMessageA(B, 2, 0, 0);
  TMessage Message{};
  ASSERT_TRUE(GetWindowMessage(B, Message, 0));
  EXPECT_EQ(Message.Msg, 2u);
  EXPECT_FALSE(GetWindowMessage(B, Message, 0));
  ASSERT_TRUE(GetWindowMessage(A, Message, 0));
  EXPECT_EQ(Message.Msg, 1u);
  DeallocateMessageWindow(A);
  DeallocateMessageWindow(B);
  EXPECT_NE(AllocateMessageWindow(), A);
}

TEST(MessageWindow, ZeroUnknownAndFreedHandlesTakeNothing) {
  TMessage Message{};
  EXPECT_FALSE(PostMessageA(0, 1, 0, 0));
  EXPECT_FALSE(GetWindowMessage(0, Message, 0));
  const HWND Window = AllocateMessageWindow();
  PostMessageA(Window, 1, 0, 0);
  DeallocateMessageWindow(Window);
  EXPECT_FALSE(PostMessageA(Window, 2, 0, 0));
  EXPECT_FALSE(GetWindowMessage(Window, Message, 0));
  DeallocateMessageWindow(Window);  // twice is harmless
}

TEST(MessageWindow, ManyPostersLoseNothingAndKeepEachPostersOrder) {
  constexpr int Posters = 8;
  constexpr int PerPoster = 2000;
  const HWND Window = AllocateMessageWindow();
  std::vector<std::thread> Threads;
  for (int Poster = 0; Poster < Posters; ++Poster) {
    Threads.emplace_back([=] {
      for (int I = 0; I < PerPoster; ++I) ASSERT_TRUE(PostMessageA(Window, 500 + Poster, I, Poster));
    });
  }
  // Read while they post: the reader waits without a limit for each message.
  std::vector<int> Next(Posters, 0);
  TMessage Message{};
  for (int Received = 0; Received < Posters * PerPoster; ++Received) {
    ASSERT_TRUE(GetWindowMessage(Window, Message, -1));
    ASSERT_GE(Message.LParam, 0);
    ASSERT_LT(Message.LParam, Posters);
    EXPECT_EQ(Message.Msg, 500u + Message.LParam);
    ASSERT_EQ(Message.WParam, static_cast<WPARAM>(Next[Message.LParam])) << "poster " << Message.LParam;
    ++Next[Message.LParam];
  }
  for (std::thread& Thread : Threads) Thread.join();
  for (int Poster = 0; Poster < Posters; ++Poster) EXPECT_EQ(Next[Poster], PerPoster);
  EXPECT_FALSE(GetWindowMessage(Window, Message, 0));
  DeallocateMessageWindow(Window);
}

TEST(MessageWindow, WaitingReaderWakesForAPostAndForDeallocation) {
  const HWND Window = AllocateMessageWindow();
  std::thread Poster([=] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PostMessageA(Window, 42, 1, 2);
  });
  TMessage Message{};
  EXPECT_TRUE(GetWindowMessage(Window, Message, -1));
  EXPECT_EQ(Message.Msg, 42u);
  Poster.join();

  std::thread Closer([=] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    DeallocateMessageWindow(Window);
  });
  EXPECT_FALSE(GetWindowMessage(Window, Message, -1));
  Closer.join();
}

}  // namespace
