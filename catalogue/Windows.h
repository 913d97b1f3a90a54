#pragma once

#include <memory>

#include "article/TForm2.h"
#include "attach/TForm3.h"
#include "attach/TForm4.h"
#include "catalogue/TForm1.h"
#include "save/TForm5.h"

// The five windows of a running Velmora, reached through the catalogue window, which makes the
// article window, which makes the dialogs it opens.
class VelmoraWindows {
 public:
  VelmoraWindows() : form1_(std::make_unique<TForm1>()) {}
  explicit VelmoraWindows(const std::filesystem::path& catalogue)
      : form1_(std::make_unique<TForm1>(catalogue)) {}

  TForm1& Form1() const { return *form1_; }
  TForm2& Form2() const { return form1_->Form2(); }
  TForm3& Form3() const { return Form2().Form3(); }
  TForm4& Form4() const { return Form3().Form4(); }
  TForm5& Form5() const { return Form2().Form5(); }

 private:
  std::unique_ptr<TForm1> form1_;
};
