#pragma once

#include <memory>

#include "catalogue/Forms.h"

// The five windows of Velmora, created in order (the catalogue window first, since the article
// window binds to its data source) and destroyed in reverse order.
class VelmoraWindows {
 public:
  VelmoraWindows();
  ~VelmoraWindows();
  VelmoraWindows(const VelmoraWindows&) = delete;
  VelmoraWindows& operator=(const VelmoraWindows&) = delete;

  const Forms& All() const { return forms_; }
  TForm1& Form1() const { return *form1_; }
  TForm2& Form2() const { return *form2_; }
  TForm3& Form3() const { return *form3_; }
  TForm4& Form4() const { return *form4_; }
  TForm5& Form5() const { return *form5_; }

 private:
  Forms forms_;
  std::unique_ptr<TForm1> form1_;
  std::unique_ptr<TForm2> form2_;
  std::unique_ptr<TForm3> form3_;
  std::unique_ptr<TForm4> form4_;
  std::unique_ptr<TForm5> form5_;
};
