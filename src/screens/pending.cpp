// Placeholder until the record commands land.
#include "screens/screens.h"
const address Dummy{};
void enter() {}
void delete_record() {}
void search() {}
void edit() {}
void browse() {}
