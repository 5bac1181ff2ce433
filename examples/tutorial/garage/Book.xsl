<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="Layout.xsl"/>
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/">
    <xsl:variable name="form" select="document/Form"/>
    <xsl:call-template name="page">
      <xsl:with-param name="title">Prendre rendez-vous</xsl:with-param>
      <xsl:with-param name="body">
        <h2>Prendre rendez-vous</h2>
        <xsl:if test="string(document/ZOLT_Params/ZOLT_Exception)">
          <p class="error" id="refused"><xsl:value-of select="document/ZOLT_Params/ZOLT_Exception"/></p>
        </xsl:if>
        <form id="book" method="post" action="/SaveAppointment">
          <p><label>Nom <input name="customer" value="{$form/customer}"/></label></p>
          <p><label>E-mail <input type="email" name="email" value="{$form/email}"/></label></p>
          <p><label>Véhicule <input name="vehicle" value="{$form/vehicle}"/></label></p>
          <p><label>Prestation <select name="service">
            <xsl:for-each select="document/Services/Service">
              <option value="{name | NAME}">
                <xsl:if test="(name | NAME) = $form/service"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>
                <xsl:value-of select="name | NAME"/> (<xsl:value-of select="price | PRICE"/> €)</option>
            </xsl:for-each>
          </select></label></p>
          <p><label>Date <input type="date" name="day" value="{$form/day}"/></label></p>
          <p><button type="submit">Réserver</button></p>
        </form>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
