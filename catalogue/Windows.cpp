#include "catalogue/Windows.h"

#include "article/TForm2.h"
#include "attach/TForm3.h"
#include "attach/TForm4.h"
#include "catalogue/TForm1.h"
#include "save/TForm5.h"

VelmoraWindows::VelmoraWindows() {
  form1_ = std::make_unique<TForm1>(forms_);
  forms_.Form1 = form1_.get();
  form2_ = std::make_unique<TForm2>(forms_);
  forms_.Form2 = form2_.get();
  form3_ = std::make_unique<TForm3>(forms_);
  forms_.Form3 = form3_.get();
  form4_ = std::make_unique<TForm4>(forms_);
  forms_.Form4 = form4_.get();
  form5_ = std::make_unique<TForm5>(forms_);
  forms_.Form5 = form5_.get();
}

// Members go in reverse order of declaration: Form5 first, the catalogue window last.
VelmoraWindows::~VelmoraWindows() = default;
