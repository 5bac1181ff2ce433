<?xml version="1.0" encoding="UTF-8"?>
<!-- A date picker: the month of ZOLT_DateValue (else of today) with buttons to the months and
     years around it. Without scripts every button asks the page again for its date, and the
     date picked is shown. With scripts, in a window opened by a form's page, picking a day
     writes it into the field ZOLT_FieldName of the opener's form ZOLT_HTMLForm (or hands it
     to the opener's function ZOLT_CallbackFunction) and closes the window. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/">
    <xsl:variable name="params" select="document/PARAMS"/>
    <xsl:variable name="asked" select="concat('&amp;', document/ZOLT_Params/ZOLT_InputParams, '&amp;')"/>
    <xsl:variable name="chosen" select="substring-before(substring-after($asked, '&amp;ZOLT_DateValue='), '&amp;')"/>
    <xsl:variable name="month" select="document/Calendar"/>
    <xsl:variable name="steps" select="document/DateSteps"/>
    <html>
      <head>
        <meta charset="utf-8"/>
        <title>Pick a date</title>
        <style>
          body { font-family: sans-serif; margin: 0.5em; color: #222; }
          td, th { text-align: right; padding: 0; }
          button.day { width: 2.4em; }
          .other { color: #aaa; }
          .today { font-weight: bold; }
          .chosen { background: #36c; color: #fff; }
        </style>
      </head>
      <body>
        <form id="PopupCalendar" method="get" action="ZOLT_PopupCalendar"
              data-form="{$params/ZOLT_HTMLForm}" data-field="{$params/ZOLT_FieldName}"
              data-end-field="{$params/ZOLT_EndFieldName}" data-callback="{$params/ZOLT_CallbackFunction}"
              data-pop-id="{$params/ZOLT_PopID}">
          <xsl:for-each select="$params/*[string(.) != '']">
            <input type="hidden" name="{name()}" value="{.}"/>
          </xsl:for-each>
          <table id="Month">
            <caption>
              <button type="submit" name="ZOLT_DateValue" value="{$steps/PrevYear}" title="Previous year">&lt;&lt;</button>
              <button type="submit" name="ZOLT_DateValue" value="{$steps/PrevMonth}" title="Previous month">&lt;</button>
              <span id="MonthName"><xsl:value-of select="concat(' ', $month/@MonthName, ' ', $month/@Year, ' ')"/></span>
              <button type="submit" name="ZOLT_DateValue" value="{$steps/NextMonth}" title="Next month">&gt;</button>
              <button type="submit" name="ZOLT_DateValue" value="{$steps/NextYear}" title="Next year">&gt;&gt;</button>
            </caption>
            <tr><th>Mo</th><th>Tu</th><th>We</th><th>Th</th><th>Fr</th><th>Sa</th><th>Su</th></tr>
            <xsl:for-each select="$month/Cell[position() mod 7 = 1]">
              <tr>
                <xsl:for-each select=". | following-sibling::Cell[position() &lt; 7]">
                  <td>
                    <button type="submit" name="ZOLT_DateValue" value="{Date}">
                      <xsl:attribute name="class">
                        <xsl:text>day</xsl:text>
                        <xsl:if test="@IsInSelectedMonth != '1'"> other</xsl:if>
                        <xsl:if test="@Today"> today</xsl:if>
                        <xsl:if test="string(Date) = $chosen"> chosen</xsl:if>
                      </xsl:attribute>
                      <xsl:value-of select="Day"/>
                    </button>
                  </td>
                </xsl:for-each>
              </tr>
            </xsl:for-each>
          </table>
        </form>
        <xsl:if test="$chosen != ''">
          <p>Date picked: <output id="ChosenDate"><xsl:value-of select="$chosen"/></output></p>
        </xsl:if>
        <script>
          // Names come from data attributes, never from script text, so no value can change
          // what this code does.
          document.getElementById("PopupCalendar").addEventListener("click", function (event) {
            var button = event.target.closest("button.day");
            var opener = window.opener;
            if (!button || !opener || opener.closed) return;
            var names = this.dataset;
            if (names.callback) {
              var callback = opener[names.callback];
              if (typeof callback !== "function") return;
              callback(button.value, names.field, names.endField, names.popId);
            } else {
              var form = opener.document.forms[names.form];
              var field = form &amp;&amp; form.elements[names.field];
              if (!field) return;
              field.value = button.value;
            }
            event.preventDefault();
            window.close();
          });
        </script>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
