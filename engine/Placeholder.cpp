// Does nothing: takes no arguments, returns nothing, has no effects.
void zv_placeholder(){}
