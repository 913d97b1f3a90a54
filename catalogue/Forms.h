#pragma once

class TForm1;
class TForm2;
class TForm3;
class TForm4;
class TForm5;

// The five windows reach each other directly, as the design has it. Each is created once, in
// this order, and lives for the whole run.
struct Forms {
  TForm1* Form1 = nullptr;
  TForm2* Form2 = nullptr;
  TForm3* Form3 = nullptr;
  TForm4* Form4 = nullptr;
  TForm5* Form5 = nullptr;
};
