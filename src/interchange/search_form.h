// The form in which texts are searched.
#pragma once

#include <string>
#include <string_view>

// Each cp437 byte of `cp437` as the ASCII letters it is written with, in
// lower case (Ü and ü as u, ß as ss).
std::string search_form(std::string_view cp437);
